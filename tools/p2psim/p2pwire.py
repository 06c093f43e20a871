#!/usr/bin/python3
"""Datagrams of the P2P protocol and their TEA protection, for the simulators.

Every field is little-endian; texts are NUL-terminated inside fixed fields.
`/usr/bin/python3 p2pwire.py --golden` prints reference encodings as JSON.
"""

import json
import struct
import sys

MAGIC = 0x2012
DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF

PING, PING_ANSWER, KEEPALIVE_ANSWER, CONNECT, SESSION_STATE = 1000, 1001, 1003, 1004, 1005
SET_ID, QUERY, QUERY_ANSWER, LOGIN, LOGIN_ANSWER = 1007, 1010, 1011, 1012, 1013
REGISTER, REGISTER_ANSWER, REPORT, REPORT_ANSWER, NAT_PROBE = 1014, 1015, 1016, 1017, 1018
KEEPALIVE, KEEPALIVE_ANSWER2, LIST_REQUEST, LIST = 1021, 1022, 5001, 5002
PUNCH, PUNCH_ANSWER, PEER_KEEPALIVE, PEER_DATAGRAM, PEER_CLOSE = 2000, 2001, 2002, 2003, 2004
CHUNK, CHUNK_BITMAP, PEER_REQUEST, PEER_ANSWER = 2005, 2006, 2007, 2008
RELAY_PROBE, RELAY_CONFIRM = 3001, 3002
CHUNK_DATA, MAX_CHUNKS, MAX_MESSAGE, CHUNK_HEADER = 1300, 8, 10400, 20


# ---------------------------------------------------------------------------
# TEA
# ---------------------------------------------------------------------------

def _key(key16):
    return struct.unpack("<4I", bytes(key16[:16]))


def tea_encrypt_block(block, key16):
    v0, v1 = struct.unpack("<2I", bytes(block))
    k = _key(key16)
    s = 0
    for _ in range(32):
        s = (s + DELTA) & MASK
        v0 = (v0 + ((((v1 << 4) & MASK) + k[0]) ^ ((v1 + s) & MASK) ^ ((v1 >> 5) + k[1]))) & MASK
        v1 = (v1 + ((((v0 << 4) & MASK) + k[2]) ^ ((v0 + s) & MASK) ^ ((v0 >> 5) + k[3]))) & MASK
    return struct.pack("<2I", v0, v1)


def tea_decrypt_block(block, key16):
    v0, v1 = struct.unpack("<2I", bytes(block))
    k = _key(key16)
    s = 0xC6EF3720
    for _ in range(32):
        v1 = (v1 - ((((v0 << 4) & MASK) + k[2]) ^ ((v0 + s) & MASK) ^ ((v0 >> 5) + k[3]))) & MASK
        v0 = (v0 - ((((v1 << 4) & MASK) + k[0]) ^ ((v1 + s) & MASK) ^ ((v1 >> 5) + k[1]))) & MASK
        s = (s - DELTA) & MASK
    return struct.pack("<2I", v0, v1)


def _blocks(data, start, count, key16, op):
    out = bytearray(data)
    for i in range(count):
        at = start + 8 * i
        out[at:at + 8] = op(out[at:at + 8], key16)
    return out


def encrypt_body(buf, start, length):
    """Body mode over buf[start:start+length] (padded to whole blocks); key = buf[0:16]."""
    buf = bytearray(buf)
    need = start + (length + 7) // 8 * 8
    if len(buf) < need:
        buf += bytes(need - len(buf))
    return _blocks(buf, start, (length + 7) // 8, bytes(buf[:16]), tea_encrypt_block)


def decrypt_body(buf, start, length):
    buf = bytearray(buf)
    blocks = min((length + 7) // 8, (len(buf) - start) // 8)
    return _blocks(buf, start, blocks, bytes(buf[:16]), tea_decrypt_block)


def encrypt_whole(buf, start, length):
    return _blocks(buf, start, length // 8, bytes(buf[:16]), tea_encrypt_block)


def decrypt_whole(buf, start, length):
    return _blocks(buf, start, length // 8, bytes(buf[:16]), tea_decrypt_block)


# ---------------------------------------------------------------------------
# Fields
# ---------------------------------------------------------------------------

def text(value, size):
    raw = value.encode("latin-1")[:size - 1] if isinstance(value, str) else bytes(value)[:size - 1]
    return raw + bytes(size - len(raw))


def get_text(buf, at, size):
    raw = bytes(buf[at:at + size])
    return raw.split(b"\0", 1)[0].decode("latin-1")


def header(command):
    return struct.pack("<HH", MAGIC, command)


def command_of(data):
    if len(data) < 4:
        return None
    magic, command = struct.unpack_from("<HH", data)
    return command if magic == MAGIC else None


# ---------------------------------------------------------------------------
# Server messages
# ---------------------------------------------------------------------------

def ping(seconds, micros):
    return header(PING) + struct.pack("<II", seconds, micros)


def ping_answer(address, port, seconds, micros):
    return header(PING_ANSWER) + text(address, 16) + struct.pack("<HHII", port, 0, seconds, micros)


def parse_ping_answer(d):
    return {"address": get_text(d, 4, 16), "port": struct.unpack_from("<H", d, 20)[0],
            "seconds": struct.unpack_from("<I", d, 24)[0], "micros": struct.unpack_from("<I", d, 28)[0]}


def keepalive_answer(interval, command=KEEPALIVE_ANSWER):
    return header(command) + struct.pack("<I", interval)


def session_state(session, state):
    return header(SESSION_STATE) + struct.pack("<Ii", session, state)


def set_id(new_id):
    return header(SET_ID) + text(new_id, 100)


def query(peer_id):
    return header(QUERY) + text(peer_id, 100)


def query_answer(peer_id, online, address_text, info=b""):
    return (header(QUERY_ANSWER) + text(peer_id, 100) + struct.pack("<I", online) + text(address_text, 36) +
            struct.pack("<I", len(info)) + bytes(info))


def login_answer(result, interval, server_time, key_text):
    buf = header(LOGIN_ANSWER) + struct.pack("<III", result, interval, server_time) + text(key_text, 32)
    return bytes(encrypt_body(buf, 16, 32))


def parse_login(d):
    plain = decrypt_body(d, 16, 32)
    return {"time": struct.unpack_from("<I", d, 4)[0], "key": get_text(plain, 16, 32), "id": get_text(d, 48, 100)}


def checked_answer(command, flag, interval, check, text_value=None):
    """1015 or 1017: the check value's decimal text, encrypted in three blocks."""
    value = str(check) if text_value is None else text_value
    buf = header(command) + struct.pack("<III", flag, interval, check) + text(value, 24)
    return bytes(encrypt_body(buf, 16, 24))


def nat_probe(address, port, index):
    return header(NAT_PROBE) + text(address, 16) + struct.pack("<HH", port, index)


def parse_nat_probe(d):
    return {"address": get_text(d, 4, 16), "port": struct.unpack_from("<H", d, 20)[0],
            "index": struct.unpack_from("<H", d, 22)[0]}


def keepalive(time_value, nat_type, own_id):
    raw = own_id.encode("latin-1") + b"\0"
    enc = (len(raw) + 7) // 8 * 8
    buf = header(KEEPALIVE) + struct.pack("<IIII", time_value, 35, nat_type & MASK, enc) + raw
    return bytes(encrypt_body(buf, 20, enc))


def parse_keepalive(d):
    enc = struct.unpack_from("<I", d, 16)[0]
    enc = min(enc, len(d) - 20)
    plain = decrypt_body(d, 20, enc - enc % 8)
    return {"time": struct.unpack_from("<I", d, 4)[0], "nat_type": struct.unpack_from("<i", d, 12)[0],
            "id": get_text(plain, 20, min(enc, 100))}


def list_request(time_value):
    return header(LIST_REQUEST) + struct.pack("<IHH", time_value, 1, 50)


def server_list(lines, words=(0, 0, 0)):
    body = "".join(line + "\n" for line in lines).encode("latin-1")
    buf = header(LIST) + struct.pack("<IIII", words[0], words[1], words[2], len(body)) + body
    return bytes(encrypt_body(buf, 20, len(body))) if body else bytes(buf)


CONNECT_FIELDS = ("session", "sender_id", "target_id", "public_address", "public_port", "local_port",
                  "local_addresses", "answer_to", "relay_address", "relay_port", "mode", "time", "version",
                  "nat_type", "public_addresses")


def connect(f):
    out = bytearray(464)
    out[0:4] = header(CONNECT)
    struct.pack_into("<I", out, 4, f.get("session", 0))
    out[8:108] = text(f.get("sender_id", ""), 100)
    out[108:208] = text(f.get("target_id", ""), 100)
    out[208:224] = text(f.get("public_address", ""), 16)
    struct.pack_into("<HH", out, 224, f.get("public_port", 0), f.get("local_port", 0))
    out[228:328] = text(f.get("local_addresses", ""), 100)
    struct.pack_into("<I", out, 328, f.get("answer_to", 0))
    out[332:348] = text(f.get("relay_address", ""), 16)
    struct.pack_into("<H", out, 348, f.get("relay_port", 0))
    out[351] = f.get("mode", 0)
    struct.pack_into("<IIi", out, 352, f.get("time", 0), f.get("version", 35), f.get("nat_type", 0))
    out[364:464] = text(f.get("public_addresses", ""), 100)
    return bytes(out)


def parse_connect(d):
    return {"session": struct.unpack_from("<I", d, 4)[0], "sender_id": get_text(d, 8, 100),
            "target_id": get_text(d, 108, 100), "public_address": get_text(d, 208, 16),
            "public_port": struct.unpack_from("<H", d, 224)[0], "local_port": struct.unpack_from("<H", d, 226)[0],
            "local_addresses": get_text(d, 228, 100), "answer_to": struct.unpack_from("<I", d, 328)[0],
            "relay_address": get_text(d, 332, 16), "relay_port": struct.unpack_from("<H", d, 348)[0],
            "mode": d[351], "time": struct.unpack_from("<I", d, 352)[0],
            "version": struct.unpack_from("<I", d, 356)[0], "nat_type": struct.unpack_from("<i", d, 360)[0],
            "public_addresses": get_text(d, 364, 100)}


def with_relay(d, address, port):
    out = bytearray(d)
    out[332:348] = text(address, 16)
    struct.pack_into("<H", out, 348, port)
    return bytes(out)


# ---------------------------------------------------------------------------
# Peer messages
# ---------------------------------------------------------------------------

def punch(command, session, own_id, count):
    return header(command) + struct.pack("<I", session) + text(own_id, 100) + struct.pack("<I", count)


def parse_punch(d):
    return {"session": struct.unpack_from("<I", d, 4)[0], "id": get_text(d, 8, 100),
            "count": struct.unpack_from("<I", d, 108)[0]}


def short(command, value=0):
    return header(command) + struct.pack("<I", value) + bytes(16)


def chunk(message, count, index, stream, flag, ack, send_count, encrypted, length, data=b""):
    buf = bytearray(header(CHUNK) + struct.pack("<HBBHHBBBBI", message, count, index, stream, flag, ack,
                                                 0 if encrypted else send_count, encrypted, 0, length) + bytes(data))
    if encrypted and data:
        buf = encrypt_whole(buf, CHUNK_HEADER, len(data))
        buf[13] = send_count
    return bytes(buf)


def parse_chunk(d):
    (message, count, index, stream, flag, ack, send_count, encrypted, _, length) = struct.unpack_from(
        "<HBBHHBBBBI", d, 4)
    return {"message": message, "count": count, "index": index, "stream": stream, "flag": flag, "ack": ack,
            "send_count": send_count, "encrypted": encrypted, "length": length}


def chunk_plain_data(d):
    """The data of a 2005, decrypted when it says so."""
    h = parse_chunk(d)
    if not h["encrypted"]:
        return bytes(d[CHUNK_HEADER:])
    buf = bytearray(d)
    buf[13] = 0
    return bytes(decrypt_whole(buf, CHUNK_HEADER, len(buf) - CHUNK_HEADER)[CHUNK_HEADER:])


def chunk_sizes(length):
    count = (length + CHUNK_DATA - 1) // CHUNK_DATA
    return [CHUNK_DATA] * (count - 1) + [length - CHUNK_DATA * (count - 1)]


def bitmap(message, count, send_count, bits):
    return header(CHUNK_BITMAP) + struct.pack("<HBBBB", message, count, send_count, bits, 0)


def parse_bitmap(d):
    message, count, send_count, bits = struct.unpack_from("<HBBB", d, 4)
    return {"message": message, "count": count, "send_count": send_count, "bitmap": bits}


def relay_probe(own_id, own_session, peer_id, peer_session):
    return (header(RELAY_PROBE) + text(own_id, 100) + struct.pack("<I", own_session) + text(peer_id, 100) +
            struct.pack("<I", peer_session))


def parse_relay_probe(d):
    return {"own_id": get_text(d, 4, 100), "own_session": struct.unpack_from("<I", d, 104)[0],
            "peer_id": get_text(d, 108, 100), "peer_session": struct.unpack_from("<I", d, 208)[0]}


# ---------------------------------------------------------------------------
# Reference encodings
# ---------------------------------------------------------------------------

def golden():
    payload = bytes(range(1, 20)) + b"0123456789abcdef"
    return {
        "tea_zero": tea_encrypt_block(bytes(8), bytes(16)).hex(),
        "connect": connect({"session": 0x01020304, "sender_id": "client-id", "target_id": "CAM0001",
                            "public_address": "203.0.113.7", "public_port": 40000, "local_port": 1234,
                            "local_addresses": "10.1.0.2,192.168.7.9", "answer_to": 77,
                            "relay_address": "198.51.100.4", "relay_port": 9100, "mode": 0,
                            "time": 1700000000, "version": 35, "nat_type": 4,
                            "public_addresses": "203.0.113.7,"}).hex(),
        "punch": punch(PUNCH, 4660, "client-id", 3).hex(),
        "chunk_encrypted": chunk(0x1234, 3, 2, 7, 0xFF01, 1, 5, 1, 2635, payload).hex(),
        "bitmap": bitmap(0xBEEF, 8, 9, 0xA5).hex(),
        "keepalive": keepalive(1700000000, 5, "0123456789abcdef0123456789abcdef").hex(),
    }


if __name__ == "__main__":
    if "--golden" in sys.argv:
        print(json.dumps(golden(), sort_keys=True))
    else:
        print(__doc__)

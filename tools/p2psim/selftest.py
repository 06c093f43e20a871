#!/usr/bin/python3
"""Self test of the P2P simulators: starts nat_server.py and camera_peer.py on
loopback (ephemeral ports), plays a client against them and checks answers.

Run: /usr/bin/python3 tools/p2psim/selftest.py   (exit status 0 when every check passed)
"""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import p2pwire as w  # noqa: E402
from simbase import control_request, parse_endpoint  # noqa: E402

PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def start(script, args):
    p = subprocess.Popen([PY, os.path.join(HERE, script)] + args, stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().split()
    if len(line) != 3 or line[0] != "READY":
        p.kill()
        raise RuntimeError("%s did not start" % script)
    return p, int(line[2])


def receive(sock, want, timeout=2.0):
    """The next datagram with command `want` (others are skipped), or (None, None)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            data, address = sock.recvfrom(4096)
        except socket.timeout:
            break
        if w.command_of(data) == want:
            return data, address
    return None, None


def tea_checks():
    check(w.tea_encrypt_block(bytes(8), bytes(16)).hex() == "0a3aea4140a9ba94", "TEA published vector")
    buf = bytes(range(16)) + b"hello world, tea"
    check(w.decrypt_body(w.encrypt_body(buf, 16, 13), 16, 13)[:29] == buf[:29], "body mode round trip")
    enc = w.encrypt_whole(buf, 16, 13)
    check(enc[24:29] == buf[24:29] and enc[16:24] != buf[16:24], "whole-block mode leaves the tail plain")


def device_command_checks(camera_control):
    """The camera's own device-command service: login, information, an alarm pushed."""
    port = control_request("127.0.0.1", camera_control, {})["device"]["port"]
    with socket.create_connection(("127.0.0.1", port), timeout=3) as c:
        f = c.makefile("rwb")

        def ask(obj):
            f.write((json.dumps(obj) + "\n").encode())
            f.flush()
            return json.loads(f.readline())
        check(ask({"msg": "tandu.login", "user": "admin", "pass": "wrong"})["res"] == 401, "a wrong login")
        check(ask({"msg": "tandu.devinfo"})["res"] == 403, "no information without a token")
        token = ask({"msg": "tandu.login", "user": "admin", "pass": "admin"}).get("token", "")
        info = ask({"msg": "tandu.devinfo", "token": token})
        check(info.get("dev_id") == "CAMTEST" and len(info.get("channels", [])) == 2, "the device information")
        check(ask({"msg": "tandu.alarm_listen", "chlid": 1, "token": token})["res"] == 200, "alarms listened to")
        control_request("127.0.0.1", camera_control, {"device": {"alarm": {"chlid": 1, "type": "io"}}})
        check(json.loads(f.readline()).get("type") == "io", "an alarm pushed")


def main():
    tea_checks()
    log = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False).name
    server, server_control = start("nat_server.py", ["--servers", "127.0.0.2:0,127.0.0.3:0", "--relay",
                                                     "127.0.0.4:0", "--log", log, "--time-scale", "10"])
    camera = None
    try:
        state = control_request("127.0.0.1", server_control, {})
        s1, s2 = [parse_endpoint(x) for x in state["servers"]]
        relay = parse_endpoint(state["relay"])
        camera, camera_control = start("camera_peer.py", ["--bind", "127.0.0.5", "--server", "%s:%d" % s1,
                                                          "--peer-id", "CAMTEST", "--time-scale", "10"])
        me = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        me.bind(("127.0.0.1", 0))
        me.sendto(w.list_request(int(time.time())), s1)
        data, _ = receive(me, w.LIST)
        if check(data is not None, "5002 answers 5001"):
            length = struct.unpack_from("<I", data, 16)[0]
            body = bytes(w.decrypt_body(data, 20, length)[20:20 + length]).decode()
            check(body.split() == ["%s:%d" % s1, "%s:%d" % s2], "the list names both servers")
        me.sendto(w.ping(123, 456), s2)
        data, address = receive(me, w.PING_ANSWER)
        if check(data is not None and address == s2, "1001 answers a ping from that server"):
            a = w.parse_ping_answer(data)
            check((a["address"], a["port"], a["seconds"], a["micros"]) ==
                  ("127.0.0.1", me.getsockname()[1], 123, 456), "1001 carries the address seen and the echo")
        me.sendto(w.keepalive(int(time.time()), 0, "selftest-client"), s1)
        data, _ = receive(me, w.KEEPALIVE_ANSWER)
        check(data is not None, "1003 answers 1021")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and "CAMTEST" not in control_request("127.0.0.1", server_control,
                                                                                {})["peers"]:
            time.sleep(0.05)
        me.sendto(w.query("CAMTEST"), s1)
        data, _ = receive(me, w.QUERY_ANSWER)
        check(data is not None and struct.unpack_from("<I", data, 104)[0] == 1, "the camera is online")
        me.sendto(w.query("NOBODY"), s1)
        data, _ = receive(me, w.QUERY_ANSWER)
        check(data is not None and struct.unpack_from("<I", data, 104)[0] == 0, "an unknown id is offline")

        # Introduction, punch and one reliable message echoed.
        session = 4242
        me.sendto(w.connect({"session": session, "sender_id": "selftest-client", "target_id": "CAMTEST",
                             "public_address": "127.0.0.1", "public_port": me.getsockname()[1],
                             "local_port": me.getsockname()[1]}), s1)
        data, _ = receive(me, w.SESSION_STATE)
        check(data is not None and struct.unpack_from("<Ii", data, 4) == (session, 1), "1005 state 1")
        data, _ = receive(me, w.CONNECT)
        peer = None
        if check(data is not None, "the camera answers the introduction"):
            f = w.parse_connect(data)
            check(f["answer_to"] == session and f["relay_address"] == relay[0] and f["relay_port"] == relay[1],
                  "the answer carries our session number and the relay")
            peer = (f["public_address"], f["public_port"])
            me.sendto(w.punch(w.PUNCH, session, "selftest-client", 1), peer)
            data, _ = receive(me, w.PUNCH_ANSWER)
            check(data is not None and w.parse_punch(data)["session"] == f["session"], "2001 answers 2000")
            me.sendto(w.short(w.PEER_KEEPALIVE, 1), peer)
            message = bytes(range(256)) * 6  # two chunks
            for i, size in enumerate(w.chunk_sizes(len(message))):
                me.sendto(w.chunk(7, 2, i, 3, 0, 1, 1, 0, len(message), message[i * 1300:i * 1300 + size]), peer)
            me.sendto(w.chunk(7, 2, 2, 3, 0, 1, 1, 0, len(message)), peer)
            # The echo's chunks come with (and before) the bitmap that answers our poll.
            parts, bits = {}, None
            end = time.monotonic() + 3
            while (len(parts) < 2 or bits is None) and time.monotonic() < end:
                me.settimeout(0.2)
                try:
                    data, _ = me.recvfrom(4096)
                except socket.timeout:
                    continue
                if w.command_of(data) == w.CHUNK_BITMAP:
                    bits = w.parse_bitmap(data)["bitmap"]
                elif w.command_of(data) == w.CHUNK:
                    h = w.parse_chunk(data)
                    if h["index"] < h["count"]:
                        parts[h["index"]] = w.chunk_plain_data(data)
            check(bits == 0xC0, "2006 shows both chunks")
            check(parts.get(0, b"") + parts.get(1, b"") == message, "the camera echoes the message")

        # Relay: two probes naming each other are paired and forwarded.
        a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        a.bind(("127.0.0.1", 0))
        b.bind(("127.0.0.1", 0))
        a.sendto(w.relay_probe("A", 1, "B", 2), relay)
        b.sendto(w.relay_probe("B", 2, "A", 1), relay)
        check(receive(a, w.RELAY_CONFIRM)[0] is not None and receive(b, w.RELAY_CONFIRM)[0] is not None,
              "3002 to both sides of a pair")
        a.sendto(w.short(w.PEER_KEEPALIVE, 9), relay)
        check(receive(b, w.PEER_KEEPALIVE)[0] is not None, "the relay forwards within a pair")

        # Faults: a refused introduction and an empty list.
        control_request("127.0.0.1", server_control, {"faults": {"refuse_connect": {"times": 1},
                                                                 "empty_list": {"times": 1}}})
        me.sendto(w.connect({"session": 5, "sender_id": "selftest-client", "target_id": "CAMTEST"}), s1)
        data, _ = receive(me, w.SESSION_STATE)
        check(data is not None and struct.unpack_from("<i", data, 8)[0] < 0, "a refused introduction")
        me.sendto(w.list_request(0), s1)
        data, _ = receive(me, w.LIST)
        check(data is not None and struct.unpack_from("<I", data, 16)[0] == 0, "an empty list")
        device_command_checks(camera_control)
    finally:
        for p in (camera, server):
            if p:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        os.unlink(log)
    print("p2psim self test: %s" % ("FAILED (%d)" % len(failures) if failures else "passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

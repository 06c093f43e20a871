#!/usr/bin/python3
"""Simulated camera peer of the P2P protocol.

Registers its peer id with a NAT server, answers introductions (1004) and
punches, keeps sessions alive and echoes every reliable message it receives
back on the same stream. Prints "READY <host> <port>" (its control port);
stops on SIGTERM or SIGINT. See README.md.
"""

import argparse
import os
import random
import select
import signal
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import p2pwire as w  # noqa: E402
import device_service  # noqa: E402
from forwarding import Forwarder  # noqa: E402
from device_commands import DeviceCommands  # noqa: E402
from lan_device import LanDevice  # noqa: E402
from simbase import Log, Clock, apply_faults, open_control, serve_control, parse_endpoint  # noqa: E402

FAULTS = {"drop_chunk", "refuse_once", "encrypt", "silent", "ignore_direct", "no_echo", "no_ack"}


class Sender:
    """One outgoing reliable message: chunks, polls, resends."""

    def __init__(self, message, stream, flag, data, encrypt):
        self.message = message
        self.sizes = w.chunk_sizes(len(data))
        self.count = len(self.sizes)
        self.chunks = []
        at = 0
        for i, size in enumerate(self.sizes):
            self.chunks.append(w.chunk(message, self.count, i, stream, flag, 1, 0, 1 if encrypt else 0,
                                       len(data), data[at:at + size]))
            at += size
        self.send_counts = [0] * (self.count + 1)
        self.poll = w.chunk(message, self.count, self.count, stream, flag, 1, 0, 0, len(data))
        self.next_poll = 0.0
        self.done = False

    def datagram(self, index):
        self.send_counts[index] += 1
        raw = bytearray(self.chunks[index] if index < self.count else self.poll)
        raw[13] = self.send_counts[index] & 0xFF
        return bytes(raw)


class Session:
    def __init__(self, cam, request, relay):
        """request: the peer's 1004, or for a session this camera asks for, a stand-in
        naming the peer (its session number 0 until the peer's answer arrives)."""
        self.cam = cam
        self.peer_id = request["sender_id"]
        self.peer_session = request["session"]
        self.own_session = random.randint(1, 65535)
        self.request = request
        self.relay_address = (request["relay_address"], request["relay_port"]) if request["relay_port"] else None
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((cam.args.bind, 0))
        self.relay_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.relay_sock.bind((cam.args.bind, 0))
        self.public = None
        self.answered = False
        self.connected = False
        self.peer = None          # address sent to
        self.peer_sock = None
        self.relay_confirmed = False
        self.punches = 0
        self.next_punch = 0.0
        self.next_ping = 0.0
        self.next_keepalive = 0.0
        self.next_relay_probe = 0.0
        self.receiving = None     # dict of the message being assembled
        self.message_number = 0  # each session numbers its messages from 1
        self.outgoing = []        # Senders waiting their turn
        self.closed = False

    def log(self, event, **fields):
        self.cam.log(event, session=self.own_session, **fields)

    def send(self, sock, data, address):
        if self.cam.faults.get("silent"):
            return
        try:
            sock.sendto(data, address)
        except OSError:
            pass

    def tick(self, now):
        cam = self.cam
        if self.public is None:
            if now >= self.next_ping:
                self.send(self.sock, w.ping(int(time.time()), 0), cam.server)
                self.next_ping = now + cam.clock.seconds(0.2)
            return
        if not self.answered:
            f = {"session": self.own_session, "sender_id": cam.args.peer_id, "target_id": self.peer_id,
                 "public_address": self.public[0], "public_port": self.public[1],
                 "local_port": self.sock.getsockname()[1], "local_addresses": cam.args.local_addresses,
                 "answer_to": self.peer_session, "mode": self.request["mode"], "time": int(time.time()),
                 "nat_type": cam.nat_type, "public_addresses": self.public[0] + ","}
            self.send(cam.main, w.connect(f), cam.server)
            self.answered = True
            self.log("connect_sent", request=self.peer_session == 0)
        if self.peer_session == 0:
            return  # asked for by this camera: the peer's answer is still to come
        if not self.connected and now >= self.next_punch and self.punches < 40:
            self.punches += 1
            self.next_punch = now + cam.clock.seconds(0.5)
            data = w.punch(w.PUNCH, self.own_session, cam.args.peer_id, self.punches)
            if self.punches == 1:
                self.log("punching", to="%s:%d" % (self.request["public_address"], self.request["public_port"]))
            if not cam.faults.get("ignore_direct"):
                self.send(self.sock, data, (self.request["public_address"], self.request["public_port"]))
                for a in filter(lambda x: len(x) > 6, self.request["local_addresses"].split(",")):
                    self.send(self.sock, data, (a, self.request["local_port"]))
            if self.relay_address and (cam.faults.get("ignore_direct") or self.punches > 5):
                if not self.relay_confirmed and now >= self.next_relay_probe:
                    self.next_relay_probe = now + cam.clock.seconds(1.0)
                    self.send(self.relay_sock, w.relay_probe(cam.args.peer_id, self.own_session, self.peer_id,
                                                             self.peer_session), self.relay_address)
                elif self.relay_confirmed:
                    self.send(self.relay_sock, data, self.relay_address)
        if self.connected and now >= self.next_keepalive:
            self.next_keepalive = now + cam.clock.seconds(5.0)
            self.send(self.peer_sock, w.short(w.PEER_KEEPALIVE, 1), self.peer)
        if self.connected and self.outgoing:
            s = self.outgoing[0]
            if now >= s.next_poll:
                s.next_poll = now + cam.clock.seconds(0.1)
                self.send(self.peer_sock, s.datagram(s.count), self.peer)

    def connect(self, sock, address):
        if self.connected:
            return
        self.connected = True
        self.peer = address
        self.peer_sock = sock
        self.log("connected", peer="%s:%d" % address, relay=sock is self.relay_sock)
        self.send(sock, w.short(w.PEER_KEEPALIVE, 1), address)

    def close(self):
        if self.connected:
            self.send(self.peer_sock, w.short(w.PEER_CLOSE, self.own_session), self.peer)
        self.closed = True
        self.log("closed_by_camera")

    def on_datagram(self, sock, data, address):
        cam = self.cam
        if cam.faults.get("silent"):
            if w.command_of(data) == w.CHUNK:
                self.log("chunk_ignored")  # what reached the silent camera
            return
        command = w.command_of(data)
        direct = sock is self.sock
        if command == w.PING_ANSWER and direct and len(data) >= 32:
            a = w.parse_ping_answer(data)
            self.public = (a["address"], a["port"])
            return
        if command == w.RELAY_CONFIRM and not direct:
            self.relay_confirmed = True
            self.log("relay_confirmed")
            return
        if direct and cam.faults.get("ignore_direct") and command in (w.PUNCH, w.PUNCH_ANSWER, w.PEER_KEEPALIVE):
            return
        if command in (w.PUNCH, w.PUNCH_ANSWER):
            self.log("punch_received", command=command, sender="%s:%d" % address, relay=not direct)
        if command == w.PUNCH and len(data) >= 112:
            p = w.parse_punch(data)
            if p["id"] != self.peer_id:
                return
            self.send(sock, w.punch(w.PUNCH_ANSWER, self.own_session, cam.args.peer_id, p["count"]), address)
            return
        if command == w.PUNCH_ANSWER and len(data) >= 112:
            p = w.parse_punch(data)
            if p["id"] == self.peer_id and p["session"] == self.peer_session:
                self.connect(sock, address)
            return
        if command == w.PEER_KEEPALIVE:
            self.connect(sock, address)
            return
        if not self.connected or address != self.peer:
            return
        if command == w.PEER_CLOSE:
            self.closed = True
            self.log("closed_by_peer")
        elif command == w.CHUNK and len(data) >= 20:
            self.on_chunk(data)
        elif command == w.CHUNK_BITMAP and len(data) >= 9:
            self.on_bitmap(data)

    def on_chunk(self, data):
        cam = self.cam
        h = w.parse_chunk(data)
        r = self.receiving
        if r is None or r["message"] != h["message"]:
            r = self.receiving = {"message": h["message"], "count": h["count"], "stream": h["stream"],
                                  "flag": h["flag"], "length": h["length"], "parts": {}, "delivered": False}
        if h["index"] < h["count"]:
            drop = cam.faults.get("drop_chunk")
            if drop is not None and drop == h["index"]:
                cam.faults.pop("drop_chunk")
                self.log("chunk_dropped", index=h["index"], message=h["message"])
                return
            r["parts"][h["index"]] = w.chunk_plain_data(data)
            self.log("chunk", index=h["index"], send_count=h["send_count"], size=len(data) - 20,
                     message=h["message"], encrypted=h["encrypted"])
            # Without an acknowledgement wanted no poll comes: delivered once whole.
            if not h["ack"] and len(r["parts"]) == r["count"]:
                self.deliver(r)
            return
        self.log("poll", send_count=h["send_count"], message=h["message"])
        if cam.faults.get("no_ack"):
            return  # takes the chunks, never delivers nor answers a poll
        bits = 0
        for i in r["parts"]:
            bits |= 0x80 >> i
        if len(r["parts"]) == r["count"] and not self.deliver(r):
            return
        self.send(self.peer_sock, w.bitmap(r["message"], r["count"], h["send_count"], bits), self.peer)

    def deliver(self, r):
        """Hands a whole message on once; False when it was refused."""
        cam = self.cam
        if r["delivered"]:
            return True
        if cam.faults.get("refuse_once"):
            cam.faults.pop("refuse_once")
            self.log("refused", message=r["message"])
            return False
        r["delivered"] = True
        message = b"".join(r["parts"][i] for i in range(r["count"]))
        self.log("delivered", message=r["message"], stream=r["stream"], flag=r["flag"], length=len(message),
                 md5=__import__("hashlib").md5(message).hexdigest())
        if not cam.forward.on_message(self, r["stream"], r["flag"], message) and not cam.faults.get("no_echo"):
            self.queue(r["stream"], r["flag"], message)
        return True

    def queue(self, stream, flag, message):
        self.message_number = (self.message_number + 1) & 0xFFFF
        s = Sender(self.message_number, stream, flag, message, bool(self.cam.faults.get("encrypt")))
        self.outgoing.append(s)
        if len(self.outgoing) == 1:
            self.start(s)

    def start(self, s):
        for i in range(s.count):
            self.send(self.peer_sock, s.datagram(i), self.peer)
        s.next_poll = 0.0

    def on_bitmap(self, data):
        b = w.parse_bitmap(data)
        if not self.outgoing or b["message"] != self.outgoing[0].message:
            return
        s = self.outgoing[0]
        missing = [i for i in range(s.count) if not (b["bitmap"] & (0x80 >> i))]
        self.log("bitmap", message=b["message"], bitmap=b["bitmap"], send_count=b["send_count"])
        if missing:
            for i in missing:
                self.send(self.peer_sock, s.datagram(i), self.peer)
            return
        self.outgoing.pop(0)
        self.log("echo_acknowledged", message=s.message)
        if self.outgoing:
            self.start(self.outgoing[0])


class Camera:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        self.clock = Clock(args.time_scale)
        self.server = parse_endpoint(args.server)
        self.main = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.main.bind((args.bind, 0))
        self.control = open_control(args.host, args.port)
        self.faults = {}
        self.forward = Forwarder(self, args.forward)
        self.devcmd = DeviceCommands(self, args)
        self.lan = LanDevice(self.log, args.peer_id, args.lan_token, 200,
                             answer_to=args.lan_answer_to) if args.lan else None
        self.forward.table.setdefault("127.0.0.1:60322", "127.0.0.1:%d" % self.devcmd.port)
        self.sessions = []
        self.table = []
        self.current = None
        self.nat_type = 0
        self.next_list = 0.0
        self.next_keepalive = 0.0
        self.stopping = False
        self.device = device_service.DeviceService(args, self.log)
        for source, target in self.device.targets().items():
            self.forward.table.setdefault(source, target)

    def on_control(self, cmd):
        apply_faults(self.faults, cmd, FAULTS)
        self.device.on_control(cmd)
        if cmd.get("close"):
            for s in self.sessions:
                s.close()
        if "stray_close" in cmd:
            # A close naming another session, as a stale one from an earlier session would.
            for s in self.sessions:
                if s.connected and not s.closed:
                    s.send(s.peer_sock, w.short(w.PEER_CLOSE, int(cmd["stray_close"])), s.peer)
                    s.log("stray_close_sent", named=int(cmd["stray_close"]))
        if cmd.get("connect"):
            stand_in = {"sender_id": str(cmd["connect"]), "session": 0, "relay_address": "", "relay_port": 0,
                        "mode": 0}
            self.sessions.append(Session(self, stand_in, None))
        send = cmd.get("send")
        if send:
            length = int(send.get("length", 100))
            if not 0 < length <= w.MAX_MESSAGE:
                raise ValueError("a message is 1 to 10400 bytes")
            data = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(length))
            for s in self.sessions:
                if s.connected and not s.closed:
                    s.queue(int(send.get("stream", 1)), int(send.get("flag", 0)), data)
        live = [s for s in self.sessions if not s.closed]
        return {**self.forward.on_control(cmd), **self.devcmd.on_control(cmd), "faults": self.faults, "registered": self.current is not None,
                "device": self.device.state(),
                "sessions": [{"own": s.own_session, "peer": s.peer_session, "connected": s.connected,
                              "relay": s.connected and s.peer_sock is s.relay_sock} for s in live]}

    def tick(self, now):
        if not self.table and now >= self.next_list:
            self.next_list = now + self.clock.seconds(1.0)
            self.main.sendto(w.list_request(int(time.time())), self.server)
        if self.current and now >= self.next_keepalive and not self.faults.get("silent"):
            self.next_keepalive = now + self.clock.seconds(10.0)
            self.main.sendto(w.keepalive(int(time.time()), self.nat_type, self.args.peer_id), self.current)
        for s in self.sessions:
            if not s.closed:
                s.tick(now)
        self.forward.tick()
        self.devcmd.tick()
        self.sessions = [s for s in self.sessions if not s.closed]

    def on_main(self, data, address):
        command = w.command_of(data)
        if command == w.LIST and address == self.server and len(data) >= 20:
            length = struct.unpack_from("<I", data, 16)[0]
            body = bytes(w.decrypt_body(data, 20, length)[20:20 + length]).decode("latin-1")
            for line in filter(None, body.split("\n")):
                host, port = parse_endpoint(line)
                self.table.append((host, port))
                self.main.sendto(w.ping(int(time.time()), 0), (host, port))
        elif command == w.PING_ANSWER and address in self.table and self.current is None:
            self.current = address
            self.log("current_server", server="%s:%d" % address)
        elif command == w.KEEPALIVE_ANSWER and address in self.table:
            self.log("registered", id=self.args.peer_id)
        elif command == w.CONNECT and address == self.current and len(data) >= 464:
            f = w.parse_connect(data)
            if f["target_id"] != self.args.peer_id or self.faults.get("silent"):
                return
            if f["answer_to"] != 0:
                for s in self.sessions:
                    if s.own_session == f["answer_to"] and s.peer_id == f["sender_id"] and s.peer_session == 0:
                        s.peer_session = f["session"]
                        s.request = f
                        s.relay_address = (f["relay_address"], f["relay_port"]) if f["relay_port"] else None
                        self.log("answered", peer=f["sender_id"], session=f["session"])
                return
            if not any(s.peer_session == f["session"] and s.peer_id == f["sender_id"] for s in self.sessions):
                self.sessions.append(Session(self, f, None))
                self.log("introduced", peer=f["sender_id"], session=f["session"], relay=f["relay_address"])

    def run(self):
        host, port = self.control.getsockname()
        print("READY %s %d" % (host, port), flush=True)
        self.log("ready", bind=self.args.bind, peer_id=self.args.peer_id)
        while not self.stopping:
            sockets = [self.main, self.control]
            for s in self.sessions:
                sockets += [s.sock, s.relay_sock]
            sockets += self.forward.sockets() + self.devcmd.sockets() + (self.lan.sockets() if self.lan else [])
            try:
                readable, _, _ = select.select(sockets, [], [], self.clock.seconds(0.05))
            except (InterruptedError, ValueError):
                continue
            for sock in readable:
                if sock is self.control:
                    serve_control(self.control, self.on_control)
                    continue
                if self.forward.on_readable(sock) or self.devcmd.on_readable(sock) or \
                        (self.lan and self.lan.on_readable(sock)):
                    continue
                try:
                    data, address = sock.recvfrom(4096)
                except OSError:
                    continue
                if sock is self.main:
                    self.on_main(data, address)
                    continue
                for s in self.sessions:
                    if sock in (s.sock, s.relay_sock):
                        s.on_datagram(sock, data, address)
            self.tick(time.monotonic())
        self.forward.stop()
        self.devcmd.stop()
        for s in self.sessions:
            s.sock.close()
            s.relay_sock.close()
        self.device.stop()
        self.log("stopped")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1", help="control address")
    p.add_argument("--port", type=int, default=0, help="control port")
    p.add_argument("--bind", default="127.0.0.5", help="address of the camera's UDP sockets")
    p.add_argument("--server", default="127.0.0.2:8000", help="NAT server host:port")
    p.add_argument("--peer-id", default="CAM0001")
    p.add_argument("--local-addresses", default=None, help="local address list it reports (default: --bind)")
    p.add_argument("--fault", action="append", default=[], help="name or name=value, from the start")
    p.add_argument("--time-scale", type=float, default=1.0)
    p.add_argument("--tunnel-token", default="0000000000000000", help="token of tunnel device commands")
    p.add_argument("--dev-user", default="admin", help="credentials the PTZ token is made with")
    p.add_argument("--dev-pass", default="admin")
    p.add_argument("--device-modulus-file", default="", help="write the device key's modulus here")
    p.add_argument("--devcmd-reply", default="ok", help="reply mode of the device-command service")
    p.add_argument("--lan", action="store_true", help="answer LAN device commands on port 60321")
    p.add_argument("--lan-token", default="0000000000000000", help="token of LAN device commands")
    p.add_argument("--lan-answer-to", choices=("unicast", "group"), default="unicast",
                   help="LAN answers to the sender or to the group")
    p.add_argument("--forward", action="append", default=[], help="HOST:PORT=HOST:PORT, a forwarding target moved")
    p.add_argument("--log", default="")
    device_service.add_arguments(p)
    args = p.parse_args()
    if args.local_addresses is None:
        args.local_addresses = args.bind
    try:
        cam = Camera(args)
    except OSError as e:
        print("camera_peer: %s" % e, file=sys.stderr)
        sys.exit(2)
    for item in args.fault:
        name, eq, value = item.partition("=")
        cam.faults[name] = int(value) if eq and value.lstrip("-").isdigit() else (value if eq else True)

    def stop(*_):
        cam.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    cam.run()


if __name__ == "__main__":
    main()

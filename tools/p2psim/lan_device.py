#!/usr/bin/python3
"""The camera's answers to device commands on the local network.

A UDP socket on INADDR_ANY:60321, member of 239.255.255.255, answers
"c2d.search" with {"msg": "c2d.search", "res": 200, "dev_id", "sess"} and
"c2d.bind_user" (its "k" checked: md5 of "<t_s>|<LAN token>") with
{"msg": "c2d.bind_user", "res": <--bind-res, 200>, "dev_id", "sess"}, by unicast to
the sender, or with --answer-to group to 239.255.255.255:60321 (its own
answers are not looped back to it, and answers it hears from other cameras
are no requests). Each request is logged ("lan": msg, k_ok, the request).
Used by camera_peer.py with --lan, or alone: prints "READY <address> 60321".
"""

import argparse
import hashlib
import json
import select
import signal
import socket
import struct
import sys

GROUP = "239.255.255.255"
PORT = 60321


class LanDevice:
    def __init__(self, log, peer_id, lan_token, bind_res, silent=False, answer_to="unicast"):
        self.log = log
        self.peer_id = peer_id
        self.lan_token = lan_token
        self.bind_res = bind_res
        self.silent = silent
        self.to_group = answer_to == "group"
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", PORT))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0")))
        if self.to_group:
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)

    def sockets(self):
        return [self.sock]

    def on_readable(self, sock):
        if sock is not self.sock:
            return False
        try:
            data, sender = self.sock.recvfrom(4096)
            req = json.loads(data.decode("utf-8"))
        except (OSError, ValueError):
            return True
        if not isinstance(req, dict) or "res" in req:  # another camera's answer
            return True
        msg = req.get("msg")
        if msg == "c2d.search":
            answer = {"msg": msg, "res": 200, "dev_id": self.peer_id, "sess": req.get("sess")}
            k_ok = None
        elif msg == "c2d.bind_user":
            expected = hashlib.md5(("%s|%s" % (req.get("t_s"), self.lan_token)).encode()).hexdigest()
            k_ok = req.get("k") == expected
            answer = {"msg": msg, "res": self.bind_res if k_ok else 403, "dev_id": self.peer_id,
                      "sess": req.get("sess")}
        else:
            return True
        self.log("lan", msg=msg, k_ok=k_ok, sender="%s:%d" % sender, request=req)
        if not self.silent:
            self.sock.sendto(json.dumps(answer, indent=1).encode(), (GROUP, PORT) if self.to_group else sender)
        return True

    def stop(self):
        self.sock.close()


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--peer-id", default="CAM0001")
    p.add_argument("--lan-token", default="0000000000000000")
    p.add_argument("--bind-res", type=int, default=200)
    p.add_argument("--silent", action="store_true", help="log requests, answer nothing")
    p.add_argument("--answer-to", choices=("unicast", "group"), default="unicast",
                   help="answer the sender, or the group 239.255.255.255:60321")
    p.add_argument("--log", default="")
    args = p.parse_args()
    out = open(args.log, "a", buffering=1) if args.log else None

    def log(event, **fields):
        if out:
            fields["event"] = event
            out.write(json.dumps(fields, sort_keys=True) + "\n")

    try:
        dev = LanDevice(log, args.peer_id, args.lan_token, args.bind_res, args.silent, args.answer_to)
    except OSError as e:
        print("lan_device: %s" % e, file=sys.stderr)
        sys.exit(2)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    print("READY 0.0.0.0 %d" % PORT, flush=True)
    while not stopping:
        try:
            readable, _, _ = select.select(dev.sockets(), [], [], 0.1)
        except InterruptedError:
            continue
        for s in readable:
            dev.on_readable(s)
    dev.stop()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Simulated NAT server, relay and report server of the P2P protocol.

Prints "READY <host> <port>" (its control port) once every socket is bound;
stops on SIGTERM or SIGINT. See README.md for options, faults and the log.
"""

import argparse
import os
import select
import signal
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import p2pwire as w  # noqa: E402
from simbase import Log, Clock, apply_faults, open_control, serve_control, parse_endpoint  # noqa: E402

FAULTS = {"silent", "refuse_connect", "empty_list", "set_id", "login_age", "login_refuse", "query_wrong",
          "no_answer_from"}


class NatServer:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        self.clock = Clock(args.time_scale)
        self.servers = []  # (socket, (host, port))
        for item in args.servers.split(","):
            host, port = parse_endpoint(item)
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((host, port))
            self.servers.append((s, s.getsockname()))
        self.listed = [e for e in args.list.split(",")] if args.list else \
            ["%s:%d" % a for _, a in self.servers]
        self.relay = None
        if args.relay:
            host, port = parse_endpoint(args.relay)
            self.relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.relay.bind((host, port))
        self.report = None
        if args.report:
            host, port = parse_endpoint(args.report)
            self.report = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.report.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.report.bind((host, port))
        self.port_offset = {}
        for item in filter(None, (args.port_offset or "").split(",")):
            host, _, offset = item.partition("=")
            self.port_offset[host] = int(offset)
        self.control = open_control(args.host, args.port)
        self.faults = {}
        self.peers = {}        # id -> (address, server socket index)
        self.counts = {}
        self.relay_waiting = {}   # (id, session) -> (address, (peer id, peer session))
        self.relay_pairs = {}     # address -> address
        self.stopping = False

    # -- faults -----------------------------------------------------------
    def fault(self, name):
        value = self.faults.get(name)
        if isinstance(value, dict) and "times" in value:
            value["times"] -= 1
            if value["times"] <= 0:
                del self.faults[name]
        return value

    # -- control ----------------------------------------------------------
    def on_control(self, cmd):
        apply_faults(self.faults, cmd, FAULTS)
        push = cmd.get("push")
        if push:
            self.push(push)
        return {"faults": self.faults, "peers": {k: list(v[0]) for k, v in self.peers.items()},
                "servers": ["%s:%d" % a for _, a in self.servers],
                "relay": "%s:%d" % self.relay.getsockname() if self.relay else "",
                "counts": {str(k): v for k, v in self.counts.items()},
                "relay_pairs": len(self.relay_pairs) // 2}

    def push(self, push):
        """Sends a server message of its own accord to a registered id."""
        peer = self.peers.get(push.get("to", ""))
        if not peer:
            raise ValueError("no such peer")
        address, index = peer
        kind = push["kind"]
        if kind == "set_id":
            data = w.set_id(push["id"])
        elif kind == "register_answer":
            data = w.checked_answer(w.REGISTER_ANSWER, push["flag"], push["interval"], push.get("check", 12345),
                                    push.get("text"))
        elif kind == "report_answer":
            data = w.checked_answer(w.REPORT_ANSWER, push["flag"], push["interval"], push.get("check", 12345),
                                    push.get("text"))
        elif kind == "keepalive_answer":
            data = w.keepalive_answer(push.get("interval", 30))
        else:
            raise ValueError("unknown push kind")
        self.send(index, data, address, "push_" + kind)

    # -- sending ----------------------------------------------------------
    def send(self, index, data, address, what):
        try:
            self.servers[index][0].sendto(data, address)
        except OSError:
            pass
        self.log("send", what=what, to="%s:%d" % address, server=index)

    # -- server messages --------------------------------------------------
    def on_server(self, index, data, address):
        command = w.command_of(data)
        if command is None:
            return
        self.counts[command] = self.counts.get(command, 0) + 1
        self.log("recv", command=command, sender="%s:%d" % address, server=index, length=len(data))
        if self.faults.get("silent"):
            return
        silent_server = self.faults.get("no_answer_from")
        if silent_server is not None and silent_server == index:
            return
        handler = {w.LIST_REQUEST: self.on_list_request, w.PING: self.on_ping, w.KEEPALIVE: self.on_keepalive,
                   w.LOGIN: self.on_login, w.QUERY: self.on_query, w.CONNECT: self.on_connect,
                   w.NAT_PROBE: self.on_nat_probe}.get(command)
        if handler:
            handler(index, data, address)

    def on_list_request(self, index, data, address):
        empty = self.fault("empty_list")
        self.send(index, w.server_list([] if empty else self.listed), address, "list")

    def on_ping(self, index, data, address):
        if len(data) < 12:
            return
        seconds, micros = struct.unpack_from("<II", data, 4)
        port = address[1] + self.port_offset.get(self.servers[index][1][0], 0)
        self.send(index, w.ping_answer(address[0], port & 0xFFFF, seconds, micros), address, "ping_answer")

    def on_keepalive(self, index, data, address):
        if len(data) < 28:
            return
        info = w.parse_keepalive(data)
        self.peers[info["id"]] = (address, index)
        self.log("registered", id=info["id"], address="%s:%d" % address, nat_type=info["nat_type"])
        self.send(index, w.keepalive_answer(self.args.keepalive_interval), address, "keepalive_answer")
        new_id = self.fault("set_id")
        if new_id:
            self.send(index, w.set_id(new_id if isinstance(new_id, str) else new_id["id"]), address, "set_id")
            self.faults.pop("set_id", None)

    def on_login(self, index, data, address):
        if len(data) < 49:
            return
        info = w.parse_login(data)
        self.peers[info["id"]] = (address, index)
        age = self.faults.get("login_age", 0)
        result = 0 if self.faults.get("login_refuse") else 1
        answer = w.login_answer(result, self.args.keepalive_interval, int(time.time()) - int(age), info["key"])
        self.send(index, answer, address, "login_answer")

    def on_query(self, index, data, address):
        if len(data) < 104:
            return
        peer_id = w.get_text(data, 4, 100)
        if self.fault("query_wrong"):
            self.send(index, w.keepalive_answer(30), address, "query_wrong")
            return
        peer = self.peers.get(peer_id)
        if not peer:
            self.send(index, w.query_answer(peer_id, 0, ""), address, "query_answer")
            return
        text = "%s:%d" % peer[0]
        self.send(index, w.query_answer(peer_id, 1, text, self.args.peer_info.encode()), address,
                  "query_answer")

    def on_connect(self, index, data, address):
        if len(data) < 464:
            return
        f = w.parse_connect(data)
        target = self.peers.get(f["target_id"])
        refused = self.fault("refuse_connect")
        if refused or not target:
            self.send(index, w.session_state(f["session"], -1), address, "session_refused")
            return
        self.peers.setdefault(f["sender_id"], (address, index))
        self.send(index, w.session_state(f["session"], 1), address, "session_go")
        relay_host, relay_port = self.relay.getsockname() if self.relay else ("", 0)
        self.send(target[1], w.with_relay(data, relay_host, relay_port), target[0], "connect_forward")

    def on_nat_probe(self, index, data, address):
        if len(data) < 24:
            return
        probe = w.parse_nat_probe(data)
        for i, (_, bound) in enumerate(self.servers):
            if bound == (probe["address"], probe["port"]):
                self.send(i, data, address, "probe_answer_%d" % probe["index"])
                return

    # -- relay ------------------------------------------------------------
    def on_relay(self, data, address):
        command = w.command_of(data)
        partner = self.relay_pairs.get(address)
        if command == w.RELAY_PROBE and len(data) >= 212:
            p = w.parse_relay_probe(data)
            self.log("relay_probe", sender="%s:%d" % address, **p)
            if partner:
                self.relay.sendto(w.header(w.RELAY_CONFIRM), address)
                return
            me = (p["own_id"], p["own_session"])
            other = (p["peer_id"], p["peer_session"])
            self.relay_waiting[me] = (address, other)
            waiting = self.relay_waiting.get(other)
            if waiting and waiting[1] == me:
                self.relay_pairs[address] = waiting[0]
                self.relay_pairs[waiting[0]] = address
                for a in (address, waiting[0]):
                    self.relay.sendto(w.header(w.RELAY_CONFIRM), a)
                self.log("relay_paired", a="%s:%d" % address, b="%s:%d" % waiting[0])
            return
        if partner and not self.faults.get("silent"):
            self.relay.sendto(data, partner)

    def on_report(self, data, address):
        command = w.command_of(data)
        self.counts[command] = self.counts.get(command, 0) + 1
        text = ""
        if command == w.REPORT and len(data) >= 24:
            text = w.get_text(w.decrypt_body(data, 16, len(data) - 16), 16, len(data) - 16)
        self.log("report", command=command, sender="%s:%d" % address, length=len(data), text=text)

    # -- loop -------------------------------------------------------------
    def run(self):
        host, port = self.control.getsockname()
        print("READY %s %d" % (host, port), flush=True)
        self.log("ready", servers=["%s:%d" % a for _, a in self.servers])
        while not self.stopping:
            sockets = [s for s, _ in self.servers] + [self.control] + \
                [x for x in (self.relay, self.report) if x]
            try:
                readable, _, _ = select.select(sockets, [], [], 0.2)
            except InterruptedError:
                continue
            for s in readable:
                if s is self.control:
                    serve_control(self.control, self.on_control)
                    continue
                try:
                    data, address = s.recvfrom(4096)
                except OSError:
                    continue
                if s is self.relay:
                    self.on_relay(data, address)
                elif s is self.report:
                    self.on_report(data, address)
                else:
                    index = [x for x, _ in self.servers].index(s)
                    self.on_server(index, data, address)
        self.log("stopped")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1", help="control address")
    p.add_argument("--port", type=int, default=0, help="control port")
    p.add_argument("--servers", default="127.0.0.2:8000,127.0.0.3:8000",
                   help="UDP server sockets, comma separated; the first is the configured server")
    p.add_argument("--list", default="", help="server list to hand out (default: --servers)")
    p.add_argument("--relay", default="", help="relay socket host:port")
    p.add_argument("--report", default="", help="report server socket host:port")
    p.add_argument("--port-offset", default="", help="server=offset: that server reports public ports moved")
    p.add_argument("--keepalive-interval", type=int, default=30)
    p.add_argument("--peer-info", default="", help="info text of query answers")
    p.add_argument("--time-scale", type=float, default=1.0)
    p.add_argument("--log", default="")
    args = p.parse_args()
    try:
        server = NatServer(args)
    except OSError as e:
        print("nat_server: %s" % e, file=sys.stderr)
        sys.exit(2)

    def stop(*_):
        server.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.run()


if __name__ == "__main__":
    main()

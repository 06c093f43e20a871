"""Port forwarding on the camera's side of a P2P session.

An open message (flag 0xFF01 on stream 0xFFFF: connection id, target host in
20 bytes, target port, 16-bit fields big-endian) makes the camera connect to
that target by TCP; a table (--forward HOST:PORT=HOST:PORT, or the control
request {"forward": {"HOST:PORT": "HOST:PORT"}}) may point a target elsewhere,
so that tests running side by side need no fixed port. Bytes on the
connection's stream go to the TCP socket and bytes read from it go back on the
stream; a close message (0xFF02) or the end of either side closes it. A
target that cannot be reached is answered with a close message.
"""

import socket
import struct

CONTROL_STREAM = 0xFFFF
OPEN = 0xFF01
CLOSE = 0xFF02
CONTROL_SIZE = 24
READ_SIZE = 10400
MAX_BACKLOG = 8          # messages queued to the peer before reading pauses
CONNECT_TIMEOUT = 2.0


def control(flag, conn_id, host="", port=0):
    body = struct.pack(">H", conn_id)
    if flag == OPEN:
        body += host.encode("latin-1")[:19].ljust(20, b"\0") + struct.pack(">H", port)
    return body.ljust(CONTROL_SIZE, b"\0")


def parse_table(items):
    table = {}
    for item in items or []:
        source, _, target = item.partition("=")
        table[source] = target
    return table


class Forwarder:
    def __init__(self, cam, table_items):
        self.cam = cam
        self.table = parse_table(table_items)
        self.conns = {}   # (session, connection id) -> socket

    def log(self, event, **fields):
        self.cam.log(event, **fields)

    def on_control(self, cmd):
        if isinstance(cmd.get("forward"), dict):
            self.table.update({str(k): str(v) for k, v in cmd["forward"].items()})
        return {"forward": self.table, "forwarded": len(self.conns)}

    def on_message(self, session, stream, flag, data):
        """True when the message belongs to forwarding (so it is not echoed)."""
        if stream == CONTROL_STREAM:
            if len(data) >= 2:
                conn_id = struct.unpack_from(">H", data, 0)[0]
                if flag == OPEN and len(data) >= CONTROL_SIZE:
                    host = data[2:22].split(b"\0", 1)[0].decode("latin-1")
                    self.open(session, conn_id, host, struct.unpack_from(">H", data, 22)[0])
                elif flag == CLOSE:
                    self.close(session, conn_id, tell_peer=False, why="peer")
            return True
        sock = self.conns.get((session, stream))
        if sock is None:
            return False
        try:
            sock.sendall(data)
        except OSError:
            self.close(session, stream, tell_peer=True, why="write")
        return True

    def open(self, session, conn_id, host, port):
        target = "%s:%d" % (host, port)
        host_to, _, port_to = self.table.get(target, target).rpartition(":")
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(CONNECT_TIMEOUT)
        try:
            sock.connect((host_to, int(port_to)))
        except (OSError, ValueError) as e:
            sock.close()
            self.log("forward_refused", id=conn_id, target=target, error=str(e))
            session.queue(CONTROL_STREAM, CLOSE, control(CLOSE, conn_id))
            return
        sock.settimeout(CONNECT_TIMEOUT)
        old = self.conns.pop((session, conn_id), None)
        if old:
            old.close()
        self.conns[(session, conn_id)] = sock
        self.log("forward_open", id=conn_id, target=target, to="%s:%s" % (host_to, port_to))

    def close(self, session, conn_id, tell_peer, why):
        sock = self.conns.pop((session, conn_id), None)
        if sock is None:
            return
        sock.close()
        if tell_peer:
            session.queue(CONTROL_STREAM, CLOSE, control(CLOSE, conn_id))
        self.log("forward_close", id=conn_id, why=why)

    def sockets(self):
        """Sockets to read: those whose session has room for more messages."""
        return [s for (session, _), s in self.conns.items() if len(session.outgoing) < MAX_BACKLOG]

    def on_readable(self, sock):
        """True when the socket is one of the forwarded connections."""
        for (session, conn_id), s in list(self.conns.items()):
            if s is not sock:
                continue
            try:
                data = sock.recv(READ_SIZE)
            except OSError:
                data = b""
            if data:
                session.queue(conn_id, 0, data)
            else:
                self.close(session, conn_id, tell_peer=True, why="target")
            return True
        return False

    def tick(self):
        for (session, conn_id) in [k for k in self.conns if k[0].closed]:
            self.close(session, conn_id, tell_peer=False, why="session")

    def stop(self):
        for sock in self.conns.values():
            sock.close()
        self.conns.clear()

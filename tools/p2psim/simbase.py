"""Shared plumbing of the P2P simulators: the JSON-lines log, the control
port (one JSON object per line over TCP, answered with one JSON line) and the
time scale."""

import json
import socket
import threading
import time


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1, encoding="utf-8") if path else None
        self.lock = threading.Lock()

    def __call__(self, event, **fields):
        if not self.file:
            return
        fields["event"] = event
        fields.setdefault("t", round(time.time(), 3))
        with self.lock:
            self.file.write(json.dumps(fields, sort_keys=True) + "\n")


class Clock:
    """Intervals divided by the time scale."""

    def __init__(self, scale):
        self.scale = scale if scale > 0 else 1.0

    def seconds(self, value):
        return value / self.scale


def open_control(host, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(8)
    s.setblocking(False)
    return s


def serve_control(listener, handle):
    """Accepts one connection, reads one JSON line, answers handle(obj) as a JSON line."""
    try:
        conn, _ = listener.accept()
    except (BlockingIOError, OSError):
        return
    conn.settimeout(2.0)
    try:
        data = b""
        while b"\n" not in data and len(data) < 65536:
            part = conn.recv(4096)
            if not part:
                break
            data += part
        try:
            answer = handle(json.loads(data.decode("utf-8") or "{}"))
        except (ValueError, KeyError, TypeError) as e:
            answer = {"error": str(e)}
        conn.sendall((json.dumps(answer, sort_keys=True) + "\n").encode("utf-8"))
    except OSError:
        pass
    finally:
        conn.close()


def control_request(host, port, obj, timeout=5.0):
    """Client side, for self tests."""
    with socket.create_connection((host, port), timeout=timeout) as c:
        c.sendall((json.dumps(obj) + "\n").encode("utf-8"))
        data = b""
        while not data.endswith(b"\n"):
            part = c.recv(65536)
            if not part:
                break
            data += part
    return json.loads(data.decode("utf-8"))


def parse_endpoint(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def apply_faults(faults, cmd, allowed):
    """{"faults": {name: value or null}, "clear": true} applied to the fault table."""
    given = cmd.get("faults", {})
    if not isinstance(given, dict):
        raise ValueError("'faults' must be an object")
    unknown = set(given) - allowed
    if unknown:
        raise ValueError("unknown faults: %s" % ", ".join(sorted(unknown)))
    if cmd.get("clear"):
        faults.clear()
    for name, value in given.items():
        if value is None:
            faults.pop(name, None)
        else:
            faults[name] = value

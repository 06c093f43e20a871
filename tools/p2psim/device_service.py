"""The simulated camera's device-command service: the JSON commands the P2P
client library sends to a camera through a forwarded port (see README.md,
"Device commands"). One JSON object per line each way; a connection may carry
several requests, and an alarm listener keeps its connection for the alarms."""

import http.server
import json
import secrets
import socket
import threading
import time

MAX_LINE = 8192
CONTROL_VALUES = {1: "pause", 2: "resume", 3: "normal", 4: "fast", 5: "slow"}
DEFAULT_RECORDS = [
    {"start": "20261214080000", "end": "20261214090000", "type": 0},
    {"start": "20261214120000", "end": "20261214123000", "type": 1},
    {"start": "20261215060000", "end": "20261215061500", "type": 0},
]


class DeviceService:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.lock = threading.Lock()
        self.tokens = set()
        self.delays = {}          # command -> seconds before its reply
        self.raw = {}             # command -> the bytes sent instead of its reply
        self.records = list(DEFAULT_RECORDS)
        self.listeners = []       # (connection, channel)
        self.playbacks = {}       # session -> {"chlid", "time", "control"}
        self.counts = {}
        self.stopping = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()
        self.web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self.page_handler())
        self.web.daemon_threads = True
        threading.Thread(target=self.web.serve_forever, daemon=True).start()

    def targets(self):
        """Forwarding targets: the announced device and web ports lead here."""
        return {"127.0.0.1:%d" % self.args.device_port: "127.0.0.1:%d" % self.port,
                "127.0.0.1:%d" % self.args.web_port: "127.0.0.1:%d" % self.web.server_address[1]}

    def page_handler(self):
        name = self.args.dev_name
        peer_id = self.args.peer_id

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = ("<html><head><title>%s</title></head><body>%s</body></html>\n"
                        % (name, peer_id)).encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        return Page

    # -- control ----------------------------------------------------------

    def on_control(self, cmd):
        """{"device": {...}} of the control port: delays, records, alarms."""
        device = cmd.get("device")
        if device is None:
            return
        if not isinstance(device, dict):
            raise ValueError("'device' must be an object")
        with self.lock:
            for name, ms in device.get("delay", {}).items():
                if ms is None:
                    self.delays.pop(name, None)
                else:
                    self.delays[name] = float(ms) / 1000.0
            for name, text in device.get("raw", {}).items():
                if text is None:
                    self.raw.pop(name, None)
                else:
                    self.raw[name] = str(text).encode("utf-8")
            if "records" in device:
                self.records = [dict(r) for r in device["records"]]
        if device.get("drop_listeners"):
            self.drop_listeners()
        alarm = device.get("alarm")
        if alarm is not None:
            self.push_alarm(int(alarm.get("chlid", 1)), str(alarm.get("type", "motion")))

    def state(self):
        with self.lock:
            return {"port": self.port, "web_port": self.web.server_address[1], "logins": len(self.tokens), "counts": dict(self.counts),
                    "listeners": sorted(ch for _, ch in self.listeners),
                    "playbacks": {k: dict(v) for k, v in self.playbacks.items()}}

    def push_alarm(self, channel, kind):
        text = json.dumps({"msg": "tandu.alarm", "chlid": channel, "type": kind,
                           "time": time.strftime("%Y%m%d%H%M%S", time.gmtime())}) + "\n"
        with self.lock:
            targets = [c for c, ch in self.listeners if ch == channel]
        for conn in targets:
            try:
                conn.sendall(text.encode("utf-8"))
            except OSError:
                pass
        self.log("alarm", chlid=channel, type=kind, listeners=len(targets))

    def stop(self):
        self.stopping = True
        self.web.shutdown()
        try:
            self.listener.close()
        except OSError:
            pass
        self.drop_listeners()

    def drop_listeners(self):
        """Ends every alarm listener's connection."""
        with self.lock:
            conns = [c for c, _ in self.listeners]
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # -- serving ----------------------------------------------------------

    def accept_loop(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        data = b""
        listening = False
        try:
            while not self.stopping:
                part = conn.recv(4096)
                if not part:
                    break
                data += part
                while b"\n" in data:
                    line, _, data = data.partition(b"\n")
                    reply, listening = self.answer(line, conn, listening)
                    if reply == b"close":
                        return
                    conn.sendall(reply if isinstance(reply, bytes) else (json.dumps(reply) + "\n").encode("utf-8"))
                if len(data) > MAX_LINE:
                    conn.sendall(b'{"res": 400}\n')
                    break
        except OSError:
            pass
        finally:
            with self.lock:
                self.listeners = [(c, ch) for c, ch in self.listeners if c is not conn]
            conn.close()

    def answer(self, line, conn, listening):
        try:
            req = json.loads(line.decode("utf-8"))
            if not isinstance(req, dict):
                raise ValueError
        except ValueError:
            return {"res": 400}, listening
        msg = str(req.get("msg", ""))
        with self.lock:
            self.counts[msg] = self.counts.get(msg, 0) + 1
            delay = self.delays.get(msg, 0)
        self.log("device_command", msg=msg)
        if delay:
            time.sleep(delay)
        with self.lock:
            raw = self.raw.get(msg)
        if raw is not None:
            return raw, listening
        if msg == "tandu.login":
            if req.get("user") != self.args.dev_user or req.get("pass") != self.args.dev_pass:
                return {"msg": msg, "res": 401}, listening
            token = secrets.token_hex(16)
            with self.lock:
                self.tokens.add(token)
            return {"msg": msg, "res": 200, "token": token}, listening
        with self.lock:
            known = req.get("token") in self.tokens
        if not known:
            return {"msg": msg, "res": 403}, listening
        channel = req.get("chlid", 1)
        if msg not in ("tandu.logout", "tandu.devinfo", "tandu.playback_control", "tandu.playback_end") and (
                not isinstance(channel, int) or not 1 <= channel <= self.args.channels):
            return {"msg": msg, "res": 404}, listening
        handler = getattr(self, "on_" + msg[len("tandu."):], None) if msg.startswith("tandu.") else None
        if handler is None:
            return {"msg": msg, "res": 404}, listening
        reply = handler(req, channel, conn)
        reply.setdefault("msg", msg)
        return reply, listening or msg == "tandu.alarm_listen"

    def on_logout(self, req, channel, conn):
        with self.lock:
            self.tokens.discard(req.get("token"))
        return {"res": 200}

    def on_devinfo(self, req, channel, conn):
        a = self.args
        return {"res": 200, "dev_id": a.peer_id, "status": 1, "name": a.dev_name, "vendor": a.vendor,
                "model": a.model, "dev_port": a.device_port, "dev_http_port": a.web_port,
                "channels": [{"uid": "%s-%02d" % (a.peer_id, n), "name": "Camera %d" % n,
                              "ptz": 1 if n == 1 else 0, "chlid": n} for n in range(1, a.channels + 1)]}

    def on_stream(self, req, channel, conn):
        names = ["main", "sub"]
        stream = req.get("stream", 0)
        if not isinstance(stream, int) or not 0 <= stream < len(names):
            return {"res": 404}
        return {"res": 200, "rtsp_port": self.args.rtsp_port, "path": "/ch%d/%s" % (channel, names[stream])}

    def matching(self, start, end):
        with self.lock:
            return [r for r in self.records if r["end"] >= start and r["start"] <= end]

    def on_record_list(self, req, channel, conn):
        start, end = str(req.get("start", "")), str(req.get("end", "~"))
        return {"res": 200, "chlid": channel, "records": self.matching(start, end)}

    def on_record_status(self, req, channel, conn):
        prefix = str(req.get("text", ""))
        with self.lock:
            days = sorted({r["start"][:8] for r in self.records if r["start"].startswith(prefix)})
        return {"res": 200, "chlid": channel, "text": prefix, "days": days}

    def on_playback_start(self, req, channel, conn):
        session = secrets.token_hex(8)
        with self.lock:
            self.playbacks[session] = {"chlid": channel, "time": str(req.get("time", "")), "control": []}
        return {"res": 200, "session": session, "rtsp_port": self.args.rtsp_port, "path": "/record"}

    def on_playback_control(self, req, channel, conn):
        value = req.get("value")
        with self.lock:
            pb = self.playbacks.get(req.get("session"))
            if pb is None:
                return {"res": 404}
            if value not in CONTROL_VALUES:
                return {"res": 400}
            pb["control"].append(value)
        return {"res": 200}

    def on_playback_end(self, req, channel, conn):
        with self.lock:
            gone = self.playbacks.pop(req.get("session"), None)
        return {"res": 200 if gone else 404}

    def on_alarm_listen(self, req, channel, conn):
        with self.lock:
            self.listeners.append((conn, channel))
        return {"res": 200, "chlid": channel}


def add_arguments(p):
    """The service's options beside the camera's own (--dev-user and --dev-pass are its credentials)."""
    p.add_argument("--device-port", type=int, default=60323,
                   help="the device port the camera announces (its forwarded device-command port)")
    p.add_argument("--web-port", type=int, default=80, help="the web port the camera announces")
    p.add_argument("--rtsp-port", type=int, default=554, help="port of the camera's RTSP server on 127.0.0.1")
    p.add_argument("--channels", type=int, default=2)
    p.add_argument("--dev-name", default="Simulated camera")
    p.add_argument("--vendor", default="ZR")
    p.add_argument("--model", default="SIM-P2P")

#!/usr/bin/python3
"""Simulated ONVIF camera (device, media and PTZ services, WS-Discovery).

Prints "READY <host> <port>" on stdout once it listens; stops on SIGTERM or
SIGINT. See README.md for the options, the fault injection and the log.
"""

import argparse
import json
import os
import re
import select
import signal
import socket
import sys
import threading
import time
import uuid

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from onvif_model import Camera, SoapFault, NS, SERVICES, OPERATIONS, envelope, fault_body  # noqa: E402
from soap_request import Request, BadRequest, check_token  # noqa: E402
import wsdiscovery  # noqa: E402

CONTROL_PATH = "/simcam/control"
MAX_HEAD = 32 * 1024
MAX_BODY = 4 * 1024 * 1024
IDLE_TIMEOUT = 30.0
REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
           405: "Method Not Allowed", 413: "Payload Too Large", 500: "Internal Server Error",
           503: "Service Unavailable"}
FAULT_KEYS = {"status", "subcode", "body", "file", "delay_ms", "drop", "split", "split_pause_ms",
              "malformed", "hang", "times", "pad_kb"}
DEFAULT_SUBCODE = {400: "ter:InvalidArgVal", 401: "ter:NotAuthorized", 403: "ter:NotAuthorized",
                   500: "ter:ActionFailed", 503: "ter:ActionFailed"}

SERVICE_BY_PATH = {path: key for key, (_, path, _, _) in SERVICES.items()}
SERVICE_BY_NS = {NS[prefix]: key for key, (prefix, _, _, _) in SERVICES.items()}


class ClientGone(Exception):
    pass


# ---------------------------------------------------------------------------
# Fault rules
# ---------------------------------------------------------------------------

def parse_fault_arg(text):
    """OP:key=value,key,... (from --fault) -> (op, rule dict)."""
    op, _, rest = text.partition(":")
    if not op:
        raise ValueError("fault needs an operation name: %r" % text)
    rule = {}
    for item in filter(None, rest.split(",")):
        key, eq, value = item.partition("=")
        key = key.strip()
        if key not in FAULT_KEYS:
            raise ValueError("unknown fault key %r" % key)
        if not eq:
            rule[key] = True
        elif re.fullmatch(r"-?\d+", value):
            rule[key] = int(value)
        else:
            rule[key] = value
    return op, check_fault(rule)


def check_fault(rule):
    if not isinstance(rule, dict):
        raise ValueError("a fault is a JSON object")
    unknown = set(rule) - FAULT_KEYS
    if unknown:
        raise ValueError("unknown fault keys: %s" % ", ".join(sorted(unknown)))
    for key in ("status", "delay_ms", "split", "split_pause_ms", "times", "pad_kb"):
        if key in rule and not isinstance(rule[key], int):
            raise ValueError("fault key %s takes a whole number" % key)
    return dict(rule)


# ---------------------------------------------------------------------------
# Shared state
# ---------------------------------------------------------------------------

class State:
    def __init__(self, args, camera):
        self.args = args
        self.camera = camera
        self.lock = threading.Lock()
        self.faults = {}
        self.prefix_map = {}
        self.user = args.user
        self.password = args.password
        self.stopping = threading.Event()
        self.offline = False
        self.offline_until = None
        self.pending_offline = None  # None, True or False: asked for by another thread
        self.generation = 0  # bumps each time the device goes away
        self.conns = set()
        self.threads = set()
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        os.set_blocking(self.wake_w, False)
        self.log_file = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else None
        self.log_lock = threading.Lock()

    def wake(self):
        try:
            os.write(self.wake_w, b"x")
        except (BlockingIOError, OSError):
            pass

    def log(self, record):
        if not self.log_file:
            return
        record.setdefault("t", round(time.time(), 3))
        line = json.dumps(record, sort_keys=True)
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def take_fault(self, op):
        """The fault that applies to this operation, counting down its 'times'."""
        with self.lock:
            for key in (op, "*"):
                rule = self.faults.get(key)
                if rule is None:
                    continue
                if "times" in rule:
                    rule["times"] -= 1
                    if rule["times"] <= 0:
                        del self.faults[key]
                return dict(rule, op=key)
        return None

    def fault_active(self, key):
        with self.lock:
            return key in self.faults

    def apply_control(self, cmd, replace=False):
        """Applies a control object; returns the offline request (None, True, False) to act on."""
        if not isinstance(cmd, dict):
            raise ValueError("control text must be a JSON object")
        faults = cmd.get("faults", {})
        if not isinstance(faults, dict):
            raise ValueError("'faults' must be an object")
        checked = {op: (None if rule is None else check_fault(rule)) for op, rule in faults.items()}
        prefix = cmd.get("prefix")
        if prefix is not None and (not isinstance(prefix, dict) or
                                   not all(re.fullmatch(r"[A-Za-z_][\w.-]*", str(v)) for v in prefix.values())):
            raise ValueError("'prefix' maps prefixes to XML names")
        with self.lock:
            if replace or cmd.get("clear"):
                self.faults.clear()
            for op, rule in checked.items():
                if rule is None:
                    self.faults.pop(op, None)
                else:
                    self.faults[op] = rule
            if prefix is not None:
                self.prefix_map = {str(k): str(v) for k, v in prefix.items()}
            elif replace:
                self.prefix_map = {}
            if "password" in cmd:
                self.password = str(cmd["password"])
            if "user" in cmd:
                self.user = str(cmd["user"])
        want = None
        if "offline_ms" in cmd:
            want = ("for", max(0, int(cmd["offline_ms"])))
        elif "offline" in cmd:
            want = bool(cmd["offline"])
        elif replace:
            want = False
        return want

    def request_offline(self, want):
        if want is None:
            return
        with self.lock:
            self.pending_offline = want
        self.wake()

    def snapshot(self):
        with self.lock:
            return {"faults": dict(self.faults), "offline": self.offline, "prefix": dict(self.prefix_map),
                    "camera": self.camera.describe()}


# ---------------------------------------------------------------------------
# HTTP
# ---------------------------------------------------------------------------

def recv_more(conn, buf, state):
    try:
        data = conn.recv(65536)
    except socket.timeout:
        raise ClientGone("idle")
    except OSError:
        raise ClientGone("error")
    if not data:
        raise ClientGone("closed")
    buf.extend(data)


def read_request(conn, buf, state):
    """(method, path, version, headers, body) of the next request on the connection."""
    while True:
        end = buf.find(b"\r\n\r\n")
        if end >= 0:
            break
        if len(buf) > MAX_HEAD:
            raise BadHttp(431)
        recv_more(conn, buf, state)
    head = bytes(buf[:end]).decode("iso-8859-1")
    del buf[:end + 4]
    lines = head.split("\r\n")
    parts = lines[0].split()
    if len(parts) != 3 or not parts[2].startswith("HTTP/"):
        raise BadHttp(400)
    method, path, version = parts
    headers = {}
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if not colon:
            raise BadHttp(400)
        headers[name.strip().lower()] = value.strip()
    if headers.get("expect", "").lower() == "100-continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if "chunked" in headers.get("transfer-encoding", "").lower():
        body = bytearray()
        while True:
            while b"\r\n" not in buf:
                recv_more(conn, buf, state)
            line_end = buf.find(b"\r\n")
            try:
                size = int(bytes(buf[:line_end]).split(b";")[0], 16)
            except ValueError:
                raise BadHttp(400)
            del buf[:line_end + 2]
            if size == 0:
                while b"\r\n" not in buf:
                    recv_more(conn, buf, state)
                del buf[:buf.find(b"\r\n") + 2]
                break
            if len(body) + size > MAX_BODY:
                raise BadHttp(413)
            while len(buf) < size + 2:
                recv_more(conn, buf, state)
            body.extend(buf[:size])
            del buf[:size + 2]
        body = bytes(body)
    else:
        try:
            length = int(headers.get("content-length", "0"))
        except ValueError:
            raise BadHttp(400)
        if length < 0:
            raise BadHttp(400)
        if length > MAX_BODY:
            raise BadHttp(413)
        while len(buf) < length:
            recv_more(conn, buf, state)
        body = bytes(buf[:length])
        del buf[:length]
    return method, path.split("?", 1)[0], version, headers, body


class BadHttp(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def http_head(status, length, keep_alive, content_type="application/soap+xml; charset=utf-8", extra=()):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status")), "Server: ZR-SimCam/1.0",
             "Content-Type: " + content_type]
    if length is not None:
        lines.append("Content-Length: %d" % length)
    lines.extend(extra)
    lines.append("Connection: " + ("keep-alive" if keep_alive else "close"))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("iso-8859-1")


def remap_prefixes(text, mapping):
    for old, new in mapping.items():
        o = re.escape(old)
        text = re.sub(r"(</?)%s:" % o, r"\g<1>%s:" % new, text)
        text = re.sub(r"xmlns:%s=" % o, "xmlns:%s=" % new, text)
        text = re.sub(r">%s:" % o, ">%s:" % new, text)
    return text


def pause(state, ms):
    """Sleeps, waking early when the server stops."""
    state.stopping.wait(ms / 1000.0)


# ---------------------------------------------------------------------------
# Connection handling
# ---------------------------------------------------------------------------

class Connection:
    def __init__(self, state, conn, peer):
        self.state = state
        self.conn = conn
        self.peer = "%s:%d" % peer[:2]
        self.generation = state.generation

    def run(self):
        buf = bytearray()
        self.conn.settimeout(IDLE_TIMEOUT)
        try:
            while not self.state.stopping.is_set():
                try:
                    method, path, version, headers, body = read_request(self.conn, buf, self.state)
                except BadHttp as exc:
                    self.send_plain(exc.status, "bad request\n", False)
                    return
                keep = version == "HTTP/1.1" and headers.get("connection", "").lower() != "close"
                if path == CONTROL_PATH:
                    keep = self.control(method, body, keep)
                else:
                    keep = self.soap(method, path, body, keep)
                if not keep:
                    return
        except (ClientGone, OSError):
            return
        finally:
            self.close()

    def close(self, reset=False):
        with self.state.lock:
            self.state.conns.discard(self.conn)
        try:
            if reset:
                import struct
                self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.conn.close()
        except OSError:
            pass

    def send_plain(self, status, text, keep, content_type="text/plain; charset=utf-8"):
        data = text.encode("utf-8")
        self.conn.sendall(http_head(status, len(data), keep, content_type) + data)

    # ---- control ----------------------------------------------------------
    def control(self, method, body, keep):
        st = self.state
        if method == "GET":
            self.send_plain(200, json.dumps(st.snapshot()) + "\n", keep, "application/json")
            return keep
        if method != "POST":
            self.send_plain(405, "GET or POST\n", keep)
            return keep
        try:
            cmd = json.loads(body.decode("utf-8") or "{}")
            want = st.apply_control(cmd)
        except (ValueError, UnicodeDecodeError) as exc:
            self.send_plain(400, json.dumps({"error": str(exc)}) + "\n", keep, "application/json")
            return keep
        st.log({"event": "control", "command": cmd if "password" not in cmd else "(credentials changed)"})
        self.send_plain(200, json.dumps(st.snapshot()) + "\n", False, "application/json")
        # Only after the answer went out: going offline closes every connection.
        st.request_offline(want)
        return False

    # ---- SOAP -------------------------------------------------------------
    def soap(self, method, path, body, keep):
        st = self.state
        rec = {"event": "request", "peer": self.peer, "path": path, "op": None}
        service = SERVICE_BY_PATH.get(path)
        if method != "POST" or service is None:
            rec.update(status=404 if service is None else 405)
            st.log(rec)
            self.send_plain(rec["status"], "not an ONVIF service\n", keep)
            return keep

        req = None
        try:
            req = Request(body)
            rec["op"] = req.operation
        except BadRequest as exc:
            rec["error"] = str(exc)

        fault = st.take_fault(rec["op"] or "_unparsable")
        if fault:
            rec["fault"] = {k: v for k, v in fault.items() if k != "times"}
        self.describe_request(rec, req)

        if fault and fault.get("hang"):
            rec["status"] = None
            st.log(rec)
            self.hang(fault["op"])
            raise ClientGone("hang")
        if fault and fault.get("delay_ms"):
            pause(st, fault["delay_ms"])
        if fault and fault.get("drop"):
            rec["status"] = None
            st.log(rec)
            self.close(reset=(fault["drop"] == "rst"))
            raise ClientGone("dropped")

        status, text, extra = self.answer(rec, service, req, fault)
        if isinstance(text, bytes):
            data = text  # a recorded reply goes out byte for byte
        else:
            if st.prefix_map:
                text = remap_prefixes(text, st.prefix_map)
            data = text.encode("utf-8")
        if fault and fault.get("pad_kb"):
            at = data.rfind(b"</", 0, data.rfind(b"Body>"))
            if at > 0:
                data = data[:at] + b"<!--" + b"p" * (1024 * fault["pad_kb"]) + b"-->" + data[at:]
        if fault and fault.get("file"):
            data = self.read_file(fault["file"])
        rec["status"] = status
        rec["sent"] = False
        try:
            keep = self.send_reply(status, data, keep, fault or {}, extra)
            rec["sent"] = True
        finally:
            st.log(rec)
        return keep

    def describe_request(self, rec, req):
        if req is None:
            return
        rec["namespace"] = req.namespace
        tok = req.token
        rec["signed"] = tok is not None
        if tok is not None:
            ok, reason = check_token(tok, self.state.user, self.state.password, self.state.args.max_clock_skew)
            rec.update(auth_ok=ok, auth=reason, user=tok["username"], nonce=tok["nonce"], created=tok["created"])
        a = req.args
        for key, name in (("ProfileToken", "profile"), ("ConfigurationToken", "token"),
                          ("Timeout", "timeout"), ("Category", "category"),
                          ("IncludeCapability", "include_capability"), ("Protocol", "protocol"),
                          ("Stream", "stream"), ("stop_PanTilt", "stop_pan_tilt"), ("stop_Zoom", "stop_zoom")):
            if key in a:
                rec[name] = a[key]
        for key in ("pan", "tilt", "zoom"):
            if key in a:
                rec[key + "_text"] = a[key]
                try:
                    rec[key] = float(a[key])
                except (TypeError, ValueError):
                    rec[key] = None

    def answer(self, rec, service, req, fault):
        """(HTTP status, reply text, extra head lines)."""
        st = self.state
        cam = st.camera
        extra = []
        if fault and "status" in fault:
            status = fault["status"]
            rec["source"] = "fault"
            if status == 401:
                extra.append('WWW-Authenticate: Digest realm="ZR-SimCam", qop="auth", nonce="%s"'
                             % uuid.uuid4().hex)
            if fault.get("body") == "none" or (status != 200 and status < 400):
                return status, "", extra
            if status >= 400:
                sub = fault.get("subcode") or DEFAULT_SUBCODE.get(status, "ter:ActionFailed")
                code = "Sender" if status < 500 else "Receiver"
                return status, envelope(fault_body(SoapFault(status, code, [sub], "Injected fault"))), extra
            # 200: the normal reply, shaped by whatever else the fault says.
        if req is None:
            rec["source"] = "fault"
            f = SoapFault(400, "Sender", ["ter:WellFormed"], rec.get("error", "bad request"))
            return 400, envelope(fault_body(f)), extra

        op = req.operation
        op_service = SERVICE_BY_NS.get(req.namespace)
        known = OPERATIONS.get(op)
        if op_service is None or known is None or (known[0] != op_service and op != "GetServiceCapabilities"):
            rec["source"] = "fault"
            f = SoapFault(500, "Receiver", ["ter:ActionNotSupported"],
                          "Optional action not implemented: %s" % op)
            return 500, envelope(fault_body(f)), extra
        rec["service"] = op_service
        rec["path_ok"] = op_service == service
        needs_auth = known[1]
        if op == "GetServiceCapabilities":
            needs_auth = op_service != "device"
        if needs_auth and not st.args.no_auth and not rec.get("auth_ok"):
            rec["source"] = "fault"
            status = st.args.auth_fail_status
            if status == 401:
                extra.append('WWW-Authenticate: Digest realm="ZR-SimCam", qop="auth", nonce="%s"'
                             % uuid.uuid4().hex)
            f = SoapFault(status, "Sender", ["ter:NotAuthorized"], "Sender not Authorized")
            return status, envelope(fault_body(f)), extra

        recorded = self.fixture(op, op_service)
        if recorded is not None:
            rec["source"] = "fixture"
            return 200, recorded, extra
        rec["source"] = "template"
        try:
            if op == "GetServiceCapabilities":
                body = cam.GetServiceCapabilities(req.args, op_service)
            else:
                body = getattr(cam, op)(req.args)
        except SoapFault as f:
            rec["source"] = "fault"
            return f.status, envelope(fault_body(f)), extra
        return 200, envelope(body), extra

    def fixture(self, op, service):
        a = self.state.args
        if not a.fixture_dir or not a.fixture_device:
            return None
        names = ["%s.%s.xml" % (op, a.fixture_device)]
        if service == "ptz":
            names.insert(0, "PTZ.%s.%s.xml" % (op, a.fixture_device))
        for name in names:
            path = os.path.join(a.fixture_dir, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    return f.read()
        return None

    def read_file(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def send_reply(self, status, data, keep, fault, extra):
        malformed = fault.get("malformed")
        if malformed is True:
            malformed = "xml"
        head_len = None
        if malformed == "xml":
            data = data[:max(1, len(data) // 2)] + b"<<</broken&>"
        elif malformed == "garbage":
            data = b"\x00\xff\xfe garbage \x01\x02 not xml <<<\x80\x81"
        elif malformed == "empty":
            data = b""
        if malformed == "head":
            payload = b"HTTX/9.9 ??? broken\r\nno colon here\r\nContent-Length: zz\r\n\r\n" + data
            keep = False
        elif malformed == "truncated":
            payload = http_head(status, len(data), False) + data[:len(data) // 2]
            keep = False
        elif malformed == "nolength":
            payload = http_head(status, None, False, extra=extra) + data
            keep = False
        elif malformed == "hugelength":
            payload = http_head(status, 99999999999, False, extra=extra) + data
            keep = False
        else:
            head = http_head(status, len(data), keep, extra=extra)
            head_len = len(head)
            payload = head + data
        writes = fault.get("split")
        if writes:
            writes = max(2, 4 if writes is True else int(writes))
            gap = fault.get("split_pause_ms", 50)
            cuts = [head_len // 2 if head_len else len(payload) // (writes + 1)]
            start = head_len or cuts[0]
            rest = len(payload) - start
            for i in range(1, writes - 1):
                cuts.append(start + rest * i // (writes - 1))
            cuts = sorted(set(c for c in cuts if 0 < c < len(payload)))
            prev = 0
            for c in cuts + [len(payload)]:
                self.conn.sendall(payload[prev:c])
                prev = c
                if c != len(payload):
                    pause(self.state, gap)
        else:
            self.conn.sendall(payload)
        if malformed in ("truncated", "nolength", "hugelength", "head"):
            return False
        return keep

    def hang(self, fault_key):
        """Reads and ignores until the client leaves, the device goes away or the fault is cleared."""
        st = self.state
        while not st.stopping.is_set() and st.generation == self.generation and st.fault_active(fault_key):
            try:
                r, _, _ = select.select([self.conn], [], [], 0.1)
                if r and not self.conn.recv(65536):
                    return
            except (OSError, ValueError):
                return


# ---------------------------------------------------------------------------
# Main loop
# ---------------------------------------------------------------------------

def open_listener(host, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(128)
    s.setblocking(False)
    return s


def go_offline(state, listener):
    """The device goes away: no listener (connects are refused), every connection cut."""
    if listener is not None:
        listener.close()
    with state.lock:
        state.offline = True
        state.generation += 1
        conns = list(state.conns)
    for c in conns:
        try:
            c.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    state.log({"event": "offline"})


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated ONVIF camera")
    ap.add_argument("--host", default="127.0.0.1", help="IPv4 address to listen on")
    ap.add_argument("--port", type=int, default=0, help="HTTP port (0 picks a free one)")
    ap.add_argument("--rtsp-port", type=int, default=8554)
    ap.add_argument("--rtsp-host", help="host named in stream URIs (default --host)")
    ap.add_argument("--advertise-host", help="host named in service addresses (default --host)")
    ap.add_argument("--advertise-port", type=int, help="port named in service addresses (default the real one)")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin")
    ap.add_argument("--no-auth", action="store_true", help="accept requests without a valid UsernameToken")
    ap.add_argument("--auth-fail-status", type=int, default=400, choices=(400, 401, 403))
    ap.add_argument("--max-clock-skew", type=int, default=0,
                    help="reject a token whose Created is further off than this many seconds (0: not checked)")
    ap.add_argument("--channels", type=int, default=2)
    ap.add_argument("--streams", type=int, default=2, help="profiles per channel (main, sub, third, ...)")
    ap.add_argument("--no-audio", action="store_true")
    ap.add_argument("--ptz-channels", type=int, default=1, help="channels with a PTZ node (0: no PTZ service)")
    ap.add_argument("--name", default="ZR SimCam")
    ap.add_argument("--hardware", default="SimCam-2C")
    ap.add_argument("--uuid", help="endpoint uuid for discovery (default: a new one)")
    ap.add_argument("--log", help="JSON-lines file of every request")
    ap.add_argument("--fault", action="append", default=[], metavar="OP:RULE",
                    help="e.g. GetProfiles:status=400  GetNodes:delay_ms=500,times=1  Stop:drop")
    ap.add_argument("--control-file", help="JSON control file, re-read whenever it changes")
    ap.add_argument("--fixture-dir", help="folder of recorded replies <Operation>.<device>.xml")
    ap.add_argument("--fixture-device", help="the <device> field of the recorded reply names")
    ap.add_argument("--prefix", action="append", default=[], metavar="OLD=NEW",
                    help="write replies with another namespace prefix, e.g. env=SOAP-ENV")
    ap.add_argument("--discovery", action="store_true", help="answer WS-Discovery Probes")
    ap.add_argument("--discovery-xaddr", action="append", default=[], metavar="URL",
                    help="a further address announced in ProbeMatch")
    ap.add_argument("--describe", action="store_true", help="print the camera model as JSON and exit")
    args = ap.parse_args(argv)

    try:
        faults = dict(parse_fault_arg(f) for f in args.fault)
        prefixes = dict(p.split("=", 1) for p in args.prefix)
    except ValueError as exc:
        ap.error(str(exc))

    try:
        listener = open_listener(args.host, args.port)
    except OSError as exc:
        print("simcam: cannot listen on %s:%d: %s" % (args.host, args.port, exc), file=sys.stderr)
        return 2
    port = listener.getsockname()[1]
    camera = Camera(args.host, port, args.advertise_host, args.advertise_port, args.rtsp_host, args.rtsp_port,
                    args.channels, args.streams, not args.no_audio, args.ptz_channels, args.name, args.hardware)
    if args.describe:
        listener.close()
        print(json.dumps(camera.describe(), indent=2))
        return 0

    state = State(args, camera)
    state.faults = faults
    state.prefix_map = prefixes

    responder = None
    if args.discovery:
        xaddrs = ["http://%s:%d/onvif/device_service" % (args.host, port)] + args.discovery_xaddr
        try:
            responder = wsdiscovery.Responder(args.host, xaddrs, camera.scopes(), args.uuid or str(uuid.uuid4()))
        except OSError as exc:
            print("simcam: cannot join %s:%d on %s: %s" % (wsdiscovery.GROUP, wsdiscovery.PORT, args.host, exc),
                  file=sys.stderr)
            listener.close()
            return 2

    def on_signal(signum, _frame):
        if signum in (signal.SIGTERM, signal.SIGINT):
            state.stopping.set()
        elif signum == signal.SIGUSR1:
            state.request_offline(True)
        elif signum == signal.SIGUSR2:
            state.request_offline(False)
        state.wake()

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGUSR1, signal.SIGUSR2):
        signal.signal(s, on_signal)

    control_stamp = None
    state.log({"event": "start", "host": args.host, "port": port, "pid": os.getpid()})
    print("READY %s %d" % (args.host, port), flush=True)

    while not state.stopping.is_set():
        # Control file: applied as a whole whenever it changes.
        if args.control_file:
            try:
                stt = os.stat(args.control_file)
                stamp = (stt.st_mtime_ns, stt.st_size)
            except OSError:
                stamp = None
            if stamp != control_stamp:
                control_stamp = stamp
                if stamp is not None:
                    try:
                        with open(args.control_file, encoding="utf-8") as f:
                            text = f.read()
                        want = state.apply_control(json.loads(text or "{}"), replace=True)
                        state.log({"event": "control", "file": args.control_file})
                        with state.lock:
                            state.pending_offline = want
                    except (OSError, ValueError) as exc:
                        state.log({"event": "control", "file": args.control_file, "error": str(exc)})

        with state.lock:
            want = state.pending_offline
            state.pending_offline = None
        if want is not None:
            back_at = None
            if isinstance(want, tuple):
                back_at = time.monotonic() + want[1] / 1000.0
                want = True
            if want and not state.offline:
                go_offline(state, listener)
                listener = None
            if want:
                state.offline_until = back_at
            elif state.offline:
                state.offline_until = time.monotonic()
        if state.offline and state.offline_until is not None and time.monotonic() >= state.offline_until:
            try:
                listener = open_listener(args.host, port)
                with state.lock:
                    state.offline = False
                state.offline_until = None
                state.log({"event": "online"})
            except OSError:
                state.offline_until = time.monotonic() + 0.2

        watch = [state.wake_r]
        if listener is not None:
            watch.append(listener)
        if responder is not None:
            watch.append(responder)
        try:
            ready, _, _ = select.select(watch, [], [], 0.1)
        except InterruptedError:
            continue
        if state.wake_r in ready:
            try:
                os.read(state.wake_r, 4096)
            except BlockingIOError:
                pass
        if listener is not None and listener in ready:
            try:
                conn, peer = listener.accept()
            except (BlockingIOError, OSError):
                conn = None
            if conn is not None:
                conn.setblocking(True)
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with state.lock:
                    state.conns.add(conn)
                    offline = state.offline
                if offline:
                    conn.close()
                else:
                    handler = Connection(state, conn, peer)
                    th = threading.Thread(target=handler.run, daemon=True)
                    th.start()
                    state.threads = {t for t in state.threads if t.is_alive()} | {th}
        if responder is not None and responder in ready:
            got = responder.receive()
            if got is not None and not state.offline:
                record = responder.answer(*got)
                if record is not None:
                    state.log(record)

    # Stop: refuse new connections, cut the open ones, let their threads end.
    if listener is not None:
        listener.close()
    with state.lock:
        conns = list(state.conns)
    for c in conns:
        try:
            c.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    deadline = time.monotonic() + 2.0
    for th in list(state.threads):
        th.join(max(0.0, deadline - time.monotonic()))
    if responder is not None:
        responder.close()
    state.log({"event": "stop"})
    if state.log_file:
        state.log_file.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

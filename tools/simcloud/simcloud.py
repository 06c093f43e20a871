#!/usr/bin/python3
"""Simulated cloud web API (user API, access path, list data, faults).

Prints "READY <host> <port>" on stdout once it listens; stops on SIGTERM or
SIGINT. See README.md for the options, the control requests and the log.
"""

import argparse
import json
import os
import select
import signal
import socket
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cloud_crypto  # noqa: E402
from cloud_crypto import md5_hex  # noqa: E402
from webapi_model import ACCESS, COMMANDS, DEFAULT_DEVS, USER_API, default_cam_tree, protect_list, walk_cams  # noqa: E402

USER_API_PATH = "/webapi/client"
ACCESS_PATH = "/webapi/access/a1"
DEVICE_PATH = "/webapi/device/d1"
CONTROL_PATH = "/simcloud/control"
MAX_BODY = 1024 * 1024
FAULT_KEYS = {"status", "bad_key", "delay_ms", "hang", "drop", "malformed", "missing", "long_url",
              "huge", "body", "replace", "times"}
HUGE_LENGTH = 4 * 1024 * 1024 + 1


def int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


class Cloud:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.args = args
        self.key = cloud_crypto.CloudKey()
        self.accounts = {}  # user -> {"md5": ..., "plain": ... or None}
        for item in args.account:
            user, _, password = item.partition(":")
            self.accounts[user] = {"md5": md5_hex(password), "plain": password}
        self.faults = {}
        self.devs_sn = 1
        self.cams_sn = 1
        self.devs = list(DEFAULT_DEVS)
        self.cams = default_cam_tree()
        self.regverify_type = 2
        self.dev_account = {"dev_user": "shared-user", "dev_pass": "shared-pass"}
        self.uploaded_devs = None
        self.uploaded_cams = None
        self.log_file = open(args.log, "a") if args.log else None
        self.host = args.host
        self.port = 0
        self.release = threading.Event()  # ends hanging requests

    def log(self, **record):
        record["t"] = round(time.time(), 3)
        if self.log_file:
            with self.lock:
                self.log_file.write(json.dumps(record) + "\n")
                self.log_file.flush()

    def base_url(self):
        return "http://%s:%d" % (self.host, self.port)

    def take_fault(self, msg):
        with self.lock:
            for name in (msg, "*"):
                rule = self.faults.get(name)
                if rule is None:
                    continue
                if "times" in rule:
                    rule["times"] -= 1
                    if rule["times"] <= 0:
                        del self.faults[name]
                return dict(rule)
        return {}

    def control(self, change):
        with self.lock:
            if change.get("clear"):
                self.faults.clear()
            for name, rule in (change.get("faults") or {}).items():
                if rule is None:
                    self.faults.pop(name, None)
                else:
                    unknown = set(rule) - FAULT_KEYS
                    if unknown:
                        raise ValueError("unknown fault keys: %s" % ", ".join(sorted(unknown)))
                    self.faults[name] = dict(rule)
            for key in ("devs_sn", "cams_sn", "devs", "cams", "regverify_type", "dev_account"):
                if key in change:
                    setattr(self, key, change[key])
            if change.get("release"):
                self.release.set()
                self.release = threading.Event()

    def state(self):
        with self.lock:
            return {"devs_sn": self.devs_sn, "cams_sn": self.cams_sn, "faults": self.faults,
                    "uploaded_devs": self.uploaded_devs, "uploaded_cams": self.uploaded_cams,
                    "rsa_modulus": self.key.modulus_hex()}

    # -- signatures ---------------------------------------------------------

    def account(self, user):
        return self.accounts.get(user, {"md5": md5_hex(""), "plain": ""})

    def tails(self, msg, body, check):
        """The signature tail of a request, and the checks of its protected members."""
        user = body.get("user", "")
        p = self.account(user)["md5"]
        if msg in ("c2s.get_access_url", "c2s.user_check"):
            return [user]
        if msg == "c2s.user_regist":
            digest = self.key.decrypt(body.get("pass", ""))
            check["pass_ok"] = digest is not None and len(digest) == 32
            return [digest or ""]
        if msg == "c2s.user_resetpass_email":
            return [user, body.get("sess", ""), body.get("vcode", "")]
        if msg == "c2s.user_modify_pass":
            digest = self.key.decrypt(body.get("pass", ""))
            check["pass_ok"] = digest is not None and len(digest) == 32
            return [p, digest or ""]
        if msg == "c2s.get_regverify_type":
            return []
        if msg in ("c2s.get_pic_vcode", "c2s.pic_vcode_check"):
            return [body.get("sess", "")]
        if msg in ("c2s.get_camlist_sn", "c2s.get_list_sn_sp"):
            return [p]
        if msg in ("c2s.set_dev_list_sp", "c2s.set_cam_list_sp"):
            return [p, md5_hex(body.get("content", ""))]
        pkey = body.get("pkey_pass", "")
        session_key = self.key.decrypt(pkey)
        check["session_key_ok"] = session_key is not None and len(session_key) == 32
        check["session_key"] = session_key
        if msg == "c2s.get_cam_list_sessionid":
            return [self.account(user)["plain"] or "", pkey]
        if msg == "c2s.get_dev_account_sessionid":
            return [body.get("sessionid", ""), pkey]
        return [p, pkey]

    # -- replies ------------------------------------------------------------

    def reply(self, msg, body, check, fault):
        session_key = check.pop("session_key", None) or ""

        def enc(text):
            return cloud_crypto.aes_encrypt(text, session_key)

        with self.lock:
            if msg == "c2s.get_access_url":
                url = self.base_url() + ACCESS_PATH
                if fault.get("long_url"):
                    url = self.base_url() + "/" + "u" * (240 - len(self.base_url()) - 1)
                return {"client_access_url": url, "client_device_url": self.base_url() + DEVICE_PATH}
            if msg == "c2s.get_regverify_type":
                return {"type": self.regverify_type}
            if msg == "c2s.get_pic_vcode":
                return {"sess": body.get("sess", ""), "img": "aW1hZ2U="}
            if msg == "c2s.user_regist" and check.get("pass_ok"):
                self.accounts[body.get("user", "")] = {"md5": self.key.decrypt(body["pass"]), "plain": None}
            if msg == "c2s.user_modify_pass" and check.get("pass_ok"):
                self.accounts[body.get("user", "")] = {"md5": self.key.decrypt(body["pass"]), "plain": None}
            if msg in ("c2s.get_dev_list", "c2s.get_dev_list_sp"):
                members = ["dev_user", "dev_pass"] + (["dev_id"] if msg.endswith("_sp") else [])
                return protect_list({"devs": self.devs}, members, enc, devs=True)
            if msg in ("c2s.get_cam_list", "c2s.get_cam_list_sp", "c2s.get_cam_list_sessionid"):
                members = ["dev_user", "dev_pass"] + (["devid"] if msg.endswith("_sp") else [])
                return protect_list(self.cams, members, enc)
            if msg == "c2s.get_dev_account_sessionid":
                return {"sessionid": body.get("sessionid", ""),
                        "dev_user": enc(self.dev_account["dev_user"]),
                        "dev_pass": enc(self.dev_account["dev_pass"])}
            if msg == "c2s.get_camlist_sn":
                return {"sn": self.devs_sn}
            if msg == "c2s.get_list_sn_sp":
                return {"devs_sn": self.devs_sn, "cams_sn": self.cams_sn}
            if msg in ("c2s.set_dev_list_sp", "c2s.set_cam_list_sp"):
                return self.upload(msg, body, check)
            return {"res": 0}

    def upload(self, msg, body, check):
        try:
            content = json.loads(body.get("content", ""))
        except ValueError:
            check["content_ok"] = False
            return {"res": 1}
        ok = [True]

        def reveal(item, members):
            for m in members:
                if m in item:
                    plain = self.key.decrypt(item[m]) if isinstance(item[m], str) else None
                    ok[0] = ok[0] and plain is not None
                    item[m] = plain
        if msg == "c2s.set_dev_list_sp":
            for dev in content.get("devs", []):
                reveal(dev, ["dev_id", "dev_user", "dev_pass"])
            self.uploaded_devs = content
            self.devs_sn += 1
            sn = self.devs_sn
        else:
            walk_cams(content, lambda cam: reveal(cam, ["devid", "dev_user", "dev_pass"]))
            self.uploaded_cams = content
            self.cams_sn += 1
            sn = self.cams_sn
        check["content_ok"] = ok[0]
        return {"sn": sn}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "simcloud"

    def log_message(self, *args):
        pass

    def send_json(self, status, doc=None, raw=None):
        data = raw if raw is not None else json.dumps(doc if doc is not None else {}, indent=1).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        cloud = self.server.cloud
        if self.path == CONTROL_PATH:
            return self.send_json(200, cloud.state())
        self.send_json(404, {"error": "not found"})

    def do_POST(self):
        cloud = self.server.cloud
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            return self.send_json(413, {"error": "too large"})
        raw = self.rfile.read(length)
        if self.path == CONTROL_PATH:
            try:
                cloud.control(json.loads(raw or b"{}"))
            except ValueError as e:
                return self.send_json(400, {"error": str(e)})
            cloud.log(event="control")
            return self.send_json(200, cloud.state())
        self.handle_command(cloud, raw)

    def handle_command(self, cloud, raw):
        record = {"event": "request", "path": self.path, "peer": self.client_address[0]}
        try:
            body = json.loads(raw)
            if not isinstance(body, dict):
                raise ValueError("not an object")
        except ValueError:
            record.update(status=400, error="bad json")
            cloud.log(**record)
            return self.send_json(400, {"error": "bad json"})
        msg = body.get("msg", "")
        members = list(body.keys())
        record.update(msg=msg, members=members, compact=b"\n" not in raw)
        kind, expected = COMMANDS.get(msg, (None, None))
        if kind is None:
            record.update(status=404, error="unknown msg")
            cloud.log(**record)
            return self.send_json(404, {"error": "unknown msg"})
        record["order_ok"] = members == ["msg", "timestamp", "app_key"] + expected
        record["path_ok"] = self.path == (USER_API_PATH if kind == USER_API else ACCESS_PATH)
        ts = body.get("timestamp")
        record["timestamp"] = ts
        record["time_ok"] = isinstance(ts, int) and abs(ts - time.time()) < 300
        for key in ("use_sess", "update_sn", "user", "sess", "vcode", "sessionid"):
            if key in body:
                record[key] = body[key]
        check = {}
        tails = cloud.tails(msg, body, check)
        record["tails"] = len(tails)
        signed = "|".join([msg, body.get("app_key", ""), str(int32(ts if isinstance(ts, int) else 0)),
                           cloud.args.app_secret] + tails)
        record["key_ok"] = (body.get("app_key") == cloud.args.app_key
                            and body.get("key") == md5_hex(signed))
        fault = cloud.take_fault(msg)
        if fault:
            record["fault"] = fault
        if not record["path_ok"]:
            record["status"] = 404
            cloud.log(**record)
            return self.send_json(404, {"error": "wrong path"})
        if not record["key_ok"] or fault.get("bad_key"):
            record["status"] = cloud.args.bad_key_status
            cloud.log(**record)
            return self.send_json(cloud.args.bad_key_status, {"error": "bad key"})
        doc = cloud.reply(msg, body, check, fault)
        record.update({k: v for k, v in check.items() if k != "session_key"})
        for member in (fault.get("missing") or "").split(","):
            if member:
                doc.pop(member, None)
        doc.update(fault.get("replace") or {})
        status = fault.get("status", 200)
        record["status"] = status
        cloud.log(**record)
        self.misbehave(cloud, fault)
        if fault.get("drop") or fault.get("hang"):
            return
        if fault.get("huge"):
            self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: %d\r\n\r\n" % HUGE_LENGTH).encode())
            self.wfile.write(b"{" * 1024)
            self.close_connection = True
            return
        if fault.get("malformed"):
            return self.send_json(status, raw=b'{"res": 0, "cut')
        if "body" in fault:
            return self.send_json(status, raw=fault["body"].encode("utf-8"))
        self.send_json(status, doc)

    def misbehave(self, cloud, fault):
        if fault.get("delay_ms"):
            time.sleep(fault["delay_ms"] / 1000.0)
        if fault.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        if fault.get("hang"):
            release = cloud.release
            # Until the client leaves or a control request releases it.
            while not release.is_set():
                ready, _, _ = select.select([self.connection], [], [], 0.1)
                if ready and not self.connection.recv(1, socket.MSG_PEEK):
                    break
            self.close_connection = True


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    ap.add_argument("--app-key", default="11111111-2222-4333-8444-555555555555")
    ap.add_argument("--app-secret", default="sim-secret-0016")
    ap.add_argument("--account", action="append", default=[],
                    help="user:password (repeatable; default alice:wonderland)")
    ap.add_argument("--bad-key-status", type=int, default=403)
    ap.add_argument("--modulus-file", help="write the RSA modulus (128 hex digits) here")
    ap.add_argument("--fault", action="append", default=[], help='MSG=JSON, e.g. c2s.user_check={"status":500}')
    args = ap.parse_args()
    if not args.account:
        args.account = ["alice:wonderland"]
    cloud = Cloud(args)
    for item in args.fault:
        name, _, rule = item.partition("=")
        cloud.control({"faults": {name: json.loads(rule)}})
    try:
        server = ThreadingHTTPServer((args.host, args.port), Handler)
    except OSError as e:
        print("simcloud: %s" % e, file=sys.stderr)
        sys.exit(2)
    server.daemon_threads = True
    server.cloud = cloud
    cloud.port = server.server_address[1]
    if args.modulus_file:
        with open(args.modulus_file, "w") as f:
            f.write(cloud.key.modulus_hex() + "\n")

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    cloud.log(event="start", port=cloud.port)
    print("READY %s %d" % (args.host, cloud.port), flush=True)
    server.serve_forever(poll_interval=0.1)
    cloud.release.set()
    server.server_close()
    cloud.log(event="stop")


if __name__ == "__main__":
    main()

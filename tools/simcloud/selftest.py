#!/usr/bin/python3
"""Self test of the simulated cloud: starts it on loopback with port 0, signs
requests as the SDK does and checks replies, protected fields, faults, the
control requests and the log. Exit status 0 when all pass."""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cryptography.hazmat.primitives.asymmetric import padding, rsa  # noqa: E402
import base64  # noqa: E402

import cloud_crypto  # noqa: E402
from cloud_crypto import md5_hex  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
KEY, SECRET, USER, PASSWORD = "app-key", "app-secret", "alice", "wonderland"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


class Sim:
    def __init__(self, tmp):
        self.log = os.path.join(tmp, "log.jsonl")
        mod = os.path.join(tmp, "modulus")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "simcloud.py"), "--host", "127.0.0.1", "--port", "0",
             "--log", self.log, "--modulus-file", mod, "--app-key", KEY, "--app-secret", SECRET,
             "--account", "%s:%s" % (USER, PASSWORD)], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        self.port = int(line[2])
        n = int(open(mod).read().strip(), 16)
        self.public = rsa.RSAPublicNumbers(65537, n).public_key()

    def protect(self, text):
        return base64.b64encode(self.public.encrypt(text.encode(), padding.PKCS1v15())).decode()

    def post(self, path, body, timeout=2):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        data = json.dumps(body, indent=1).encode()
        conn.request("POST", path, data, {"Content-Type": "application/json"})
        resp = conn.getresponse()
        raw = resp.read()
        conn.close()
        return resp.status, raw

    def command(self, msg, members, tails, path="/webapi/client"):
        now = int(time.time())
        body = {"msg": msg, "timestamp": now, "app_key": KEY}
        signed = "|".join([msg, KEY, str(now), SECRET] + tails)
        for name, value in members:
            body[name] = md5_hex(signed) if name == "key" else value
        return self.post(path, body)

    def requests(self):
        return [r for r in map(json.loads, open(self.log)) if r.get("event") == "request"]

    def stop(self):
        self.proc.terminate()
        return self.proc.wait(timeout=10)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        sim = Sim(tmp)
        try:
            run(sim)
        finally:
            check(sim.stop() == 0, "exits 0 on SIGTERM")
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def run(sim):
    p = md5_hex(PASSWORD)
    status, raw = sim.command("c2s.get_access_url", [("user", USER), ("key", None)], [USER])
    reply = json.loads(raw)
    check(status == 200 and reply["client_access_url"].endswith("/webapi/access/a1"), "access url")
    access = "/webapi/access/a1"
    status, _ = sim.command("c2s.get_access_url", [("key", None), ("user", USER)], [USER])
    check(status == 200 and sim.requests()[-1]["order_ok"] is False, "member order is checked")
    status, _ = sim.command("c2s.get_access_url", [("user", USER), ("key", None)], [USER, ""])
    check(status == 403 and not sim.requests()[-1]["key_ok"], "a wrong signature gets 403")
    status, _ = sim.command("c2s.get_dev_list", [("user", USER), ("key", None), ("pkey_pass", "x")],
                            [p, "x"])
    check(status == 404, "list commands only on the access path")

    session = "0123456789abcdef0123456789abcdef"
    pkey = sim.protect(session)
    status, raw = sim.command("c2s.get_cam_list_sp", [("user", USER), ("use_sess", 1), ("key", None),
                                                      ("pkey_pass", pkey)], [p, pkey], access)
    tree = json.loads(raw)
    deep = tree["groups"][0]["groups"][0]["groups"][0]["cams"][0]
    check(status == 200 and cloud_crypto.aes_decrypt(deep["dev_pass"], session) == "pass3",
          "camera list protected under the session key, three deep")
    check(sim.requests()[-1]["session_key_ok"] and sim.requests()[-1]["tails"] == 2, "session key read back")

    content = json.dumps({"devs": [{"dev_id": sim.protect("D1"), "dev_user": sim.protect("u"),
                                    "dev_pass": sim.protect("p"), "dev_name": "n"}]}, indent=1)
    status, raw = sim.command("c2s.set_dev_list_sp", [("user", USER), ("use_sess", 0), ("key", None),
                                                      ("update_sn", 1), ("content", content)],
                              [p, md5_hex(content)], access)
    check(status == 200 and json.loads(raw)["sn"] == 2, "upload moves the serial on")
    _, raw = sim.post("/simcloud/control", {})
    state = json.loads(raw)
    check(state["uploaded_devs"]["devs"][0] == {"dev_id": "D1", "dev_user": "u", "dev_pass": "p",
                                                "dev_name": "n"}, "upload decrypted")

    def sn_request():
        return sim.command("c2s.get_camlist_sn", [("user", USER), ("key", None)], [p], access)

    cases = [({"status": 500}, lambda s, r: s == 500),
             ({"missing": "sn"}, lambda s, r: s == 200 and "sn" not in json.loads(r)),
             ({"malformed": True}, lambda s, r: s == 200 and r.startswith(b'{"res": 0, "cut')),
             ({"body": "x\u0000y"}, lambda s, r: s == 200 and r == b"x\x00y"),
             ({"replace": {"sn": "seven"}}, lambda s, r: s == 200 and json.loads(r)["sn"] == "seven"),
             ({"delay_ms": 300}, lambda s, r: s == 200)]
    for rule, ok in cases:
        sim.post("/simcloud/control", {"faults": {"c2s.get_camlist_sn": dict(rule, times=1)}})
        start = time.time()
        status, raw = sn_request()
        check(ok(status, raw) and ("delay_ms" not in rule or time.time() - start >= 0.3),
              "fault %s" % json.dumps(rule))
    status, raw = sn_request()
    check(status == 200 and "sn" in json.loads(raw), "faults end after their times")
    sim.post("/simcloud/control", {"faults": {"*": {"drop": True, "times": 1}}})
    try:
        sn_request()
        check(False, "drop closes without an answer")
    except (http.client.HTTPException, OSError):
        check(True, "drop closes without an answer")
    sim.post("/simcloud/control", {"faults": {"*": {"hang": True, "times": 1}}})
    try:
        sim.command("c2s.get_regverify_type", [("key", None)], [])
        check(False, "hang never answers")
    except OSError:  # the client's own time-out
        check(True, "hang never answers")
    sim.post("/simcloud/control", {"faults": {"*": {"huge": True, "times": 1}}})
    now = int(time.time())
    body = {"msg": "c2s.get_regverify_type", "timestamp": now, "app_key": KEY,
            "key": md5_hex("|".join(["c2s.get_regverify_type", KEY, str(now), SECRET]))}
    conn = http.client.HTTPConnection("127.0.0.1", sim.port, timeout=5)
    conn.request("POST", "/webapi/client", json.dumps(body))
    resp = conn.getresponse()
    check(resp.status == 200 and int(resp.getheader("Content-Length")) > 4 * 1024 * 1024,
          "huge announces a body over 4 MiB (%s)" % resp.status)
    conn.close()
    log = open(sim.log).read()
    check(PASSWORD not in log and p not in log, "the log holds no password or digest of it")


if __name__ == "__main__":
    sys.exit(main())

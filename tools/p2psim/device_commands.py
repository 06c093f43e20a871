"""The camera's device-command service (the far end of a tunnel to port 60322).

Requests arrive framed "===<length>$$$<compact JSON>". The token "k" is
checked: md5 of "<t_s>|<tunnel token>" for "c2d.get_devinfo" and
"c2d.bind_user", md5 of "<user>|<password>|<t_s>|<tunnel token>" for
"c2d.ptz". Protected fields (dev_user, dev_pass, bind_user, bind_pass) are
decrypted with the service's own RSA-512 key (its modulus goes to
--device-modulus-file, for the client's DEVICE_RSA_PUBLIC_KEY). Every request
is logged ("devcmd": msg, k_ok, the decrypted fields; PTZ with its motion).
Reply modes (--devcmd-reply or the control request {"devcmd": MODE}): ok
(200, device information for c2d.get_devinfo), working (202, then 200 a
moment later), two (202 and 200 in one write), long (a 200 reply of over 256
bytes), res=N, silent, badjson.
"""

import base64
import hashlib
import json
import socket
import time

try:
    from cryptography.hazmat.primitives.asymmetric import padding, rsa
except ImportError:  # the service then cannot decrypt; fields are logged as null
    rsa = None

PROTECTED = ("dev_user", "dev_pass", "bind_user", "bind_pass")
MAX_REQUEST = 4096


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8", "surrogateescape")).hexdigest()


class DeviceCommands:
    def __init__(self, cam, args):
        self.cam = cam
        self.args = args
        self.mode = args.devcmd_reply
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=512) if rsa else None
        if args.device_modulus_file and self.key:
            with open(args.device_modulus_file, "w") as f:
                f.write("%0128x\n" % self.key.public_key().public_numbers().n)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.conns = {}      # socket -> bytes held
        self.later = []      # (time, socket, bytes)

    def log(self, event, **fields):
        self.cam.log(event, **fields)

    def on_control(self, cmd):
        if "devcmd" in cmd:
            self.mode = str(cmd["devcmd"])
        return {"devcmd_port": self.port, "devcmd_mode": self.mode}

    def sockets(self):
        return [self.listener] + list(self.conns)

    def decrypt(self, text):
        if not self.key or not isinstance(text, str):
            return None
        try:
            return self.key.decrypt(base64.b64decode(text, validate=True), padding.PKCS1v15()).decode()
        except Exception:
            return None

    def on_readable(self, sock):
        if sock is self.listener:
            conn, _ = self.listener.accept()
            conn.setblocking(False)
            self.conns[conn] = b""
            return True
        if sock not in self.conns:
            return False
        try:
            data = sock.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.drop(sock)
            return True
        held = self.conns[sock] + data
        while held.startswith(b"===") and b"$$$" in held:
            head, _, rest = held[3:].partition(b"$$$")
            if not head.isdigit() or int(head) > MAX_REQUEST:
                self.log("devcmd_bad_frame")
                self.drop(sock)
                return True
            length = int(head)
            if len(rest) < length:
                break
            self.request(sock, rest[:length], length)
            held = rest[length:]
        if sock in self.conns:
            self.conns[sock] = held
        return True

    def drop(self, sock):
        self.conns.pop(sock, None)
        sock.close()

    def token_ok(self, req):
        t = req.get("t_s")
        token = self.args.tunnel_token
        if req.get("msg") == "c2d.ptz":
            expected = md5_hex("%s|%s|%s|%s" % (self.args.dev_user, self.args.dev_pass, t, token))
        else:
            expected = md5_hex("%s|%s" % (t, token))
        return req.get("k") == expected

    def request(self, sock, body, length):
        try:
            req = json.loads(body.decode("utf-8"))
        except ValueError:
            self.log("devcmd", msg=None, framed_length=length, json=False)
            return
        fields = {name: self.decrypt(req.get(name)) for name in PROTECTED if name in req}
        msg = req.get("msg")
        self.log("devcmd", msg=msg, framed_length=length, body_length=len(body), k_ok=self.token_ok(req),
                 fields=fields, request=req)
        if msg == "c2d.ptz":
            return  # no reply
        mode = self.mode
        if mode == "silent":
            return
        if mode == "badjson":
            self.send(sock, b"{res: oops}")
        elif mode == "working":
            self.send(sock, b'{"res": 202}')
            self.later.append((time.monotonic() + 0.5, sock, b'{"res": 200}'))
        elif mode == "two":
            self.send(sock, b'{"res": 202}{"res": 200}')
        elif mode == "long":  # one message past 256 bytes before its "}"
            self.send(sock, json.dumps({"res": 200, "pad": "x" * 300}).encode())
        elif mode.startswith("res="):
            self.send(sock, json.dumps({"res": int(mode[4:])}).encode())
        elif msg == "c2d.get_devinfo":
            self.send(sock, json.dumps({"res": 200, "dev_id": self.args.peer_id, "model": "SimCam",
                                        "dev_user": fields.get("dev_user")}).encode())
        else:
            self.send(sock, b'{"res": 200}')

    def send(self, sock, data):
        try:
            sock.setblocking(True)
            sock.sendall(data)
            sock.setblocking(False)
        except OSError:
            self.drop(sock)

    def tick(self):
        now = time.monotonic()
        due = [x for x in self.later if x[0] <= now]
        self.later = [x for x in self.later if x[0] > now]
        for _, sock, data in due:
            if sock in self.conns:
                self.send(sock, data)

    def stop(self):
        for sock in list(self.conns):
            sock.close()
        self.conns.clear()
        self.listener.close()

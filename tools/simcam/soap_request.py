"""Reading an ONVIF SOAP request: operation, arguments and the UsernameToken."""

import base64
import binascii
import calendar
import hashlib
import hmac
import time
import xml.etree.ElementTree as ET

WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
DIGEST_TYPE_SUFFIX = "#PasswordDigest"


class BadRequest(Exception):
    pass


def local(tag):
    return tag.rsplit("}", 1)[-1]


def ns_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def first(elem, name):
    """First descendant (any namespace) with this local name, or None."""
    for e in elem.iter():
        if local(e.tag) == name:
            return e
    return None


def text_of(elem, name):
    e = first(elem, name)
    return (e.text or "").strip() if e is not None else None


class Request:
    """One parsed SOAP request."""

    def __init__(self, body_bytes):
        try:
            root = ET.fromstring(body_bytes)
        except ET.ParseError as exc:
            raise BadRequest("request is not well-formed XML: %s" % exc)
        if local(root.tag) != "Envelope" or ns_of(root.tag) not in (SOAP12, SOAP11):
            raise BadRequest("root element is not a SOAP envelope")
        self.header = None
        body = None
        for child in root:
            if local(child.tag) == "Header":
                self.header = child
            elif local(child.tag) == "Body":
                body = child
        if body is None or len(body) == 0:
            raise BadRequest("SOAP body is empty")
        self.op_elem = body[0]
        self.operation = local(self.op_elem.tag)
        self.namespace = ns_of(self.op_elem.tag)
        self.args = self._read_args()
        self.token = self._read_token()

    def _read_args(self):
        op = self.op_elem
        a = {}
        for name in ("IncludeCapability", "ProfileToken", "ConfigurationToken", "Protocol", "Stream",
                     "Timeout", "Types", "Scopes"):
            v = text_of(op, name)
            if v is not None:
                a[name] = v
        cats = [(e.text or "").strip() for e in op.iter() if local(e.tag) == "Category"]
        if cats:
            a["Category"] = " ".join(cats)
        vel = first(op, "Velocity")
        if vel is not None:
            pt = first(vel, "PanTilt")
            zm = first(vel, "Zoom")
            if pt is not None:
                a["pan"] = pt.get("x")
                a["tilt"] = pt.get("y")
            if zm is not None:
                a["zoom"] = zm.get("x")
        if self.operation == "Stop":
            for name in ("PanTilt", "Zoom"):
                v = text_of(op, name)
                if v is not None:
                    a["stop_" + name] = v
        return a

    def _read_token(self):
        if self.header is None:
            return None
        ut = None
        for e in self.header.iter():
            if e.tag == "{%s}UsernameToken" % WSSE:
                ut = e
                break
        if ut is None:
            return None
        tok = {"username": None, "password": None, "type": None, "nonce": None, "created": None}
        for e in ut:
            name = local(e.tag)
            if name == "Username":
                tok["username"] = e.text or ""
            elif name == "Password":
                tok["password"] = e.text or ""
                tok["type"] = e.get("Type", "")
            elif name == "Nonce":
                tok["nonce"] = (e.text or "").strip()
            elif name == "Created":
                tok["created"] = (e.text or "").strip()
        return tok


def parse_created(text):
    for fmt in ("%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S.%fZ"):
        try:
            return calendar.timegm(time.strptime(text, fmt))
        except (ValueError, TypeError):
            pass
    return None


def password_digest(nonce_b64, created, password):
    nonce = base64.b64decode(nonce_b64, validate=True)
    d = hashlib.sha1(nonce + created.encode("utf-8") + password.encode("utf-8")).digest()
    return base64.b64encode(d).decode("ascii")


def check_token(tok, user, password, max_skew=0):
    """(ok, reason). The digest is base64(SHA-1(nonce + created + password))."""
    if tok is None:
        return False, "no UsernameToken"
    if tok["username"] != user:
        return False, "unknown user"
    if tok["password"] is None:
        return False, "no password"
    if tok["type"] and not tok["type"].endswith(DIGEST_TYPE_SUFFIX):
        # A plain-text password is accepted as cameras do.
        ok = hmac.compare_digest(tok["password"].encode("utf-8"), password.encode("utf-8"))
        return ok, "text password" if ok else "wrong password"
    if not tok["nonce"] or not tok["created"]:
        return False, "digest without nonce or created"
    try:
        expect = password_digest(tok["nonce"], tok["created"], password)
    except (binascii.Error, ValueError):
        return False, "nonce is not base64"
    if not hmac.compare_digest(expect.encode("ascii"), tok["password"].strip().encode("utf-8", "replace")):
        return False, "wrong digest"
    if max_skew > 0:
        when = parse_created(tok["created"])
        if when is None or abs(when - time.time()) > max_skew:
            return False, "created time outside the allowed skew"
    return True, "digest"

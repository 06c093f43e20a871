"""Digest authentication of the simulated camera's RTSP server, in the challenge forms real cameras send.

A form is the list of WWW-Authenticate values that a 401 carries; each value holds one or more
challenges. The server checks every answer itself (RFC 2617, RFC 7616): the nonce must be one it gave,
the response is computed with the hash of that nonce's challenge, a challenge that offered qop must be
answered with qop=auth, an nc above the last one seen for the nonce and a cnonce, one that did not offer
it without them, and an opaque comes back as it was given. The "stale" form refuses the first right
answer to each first nonce with a renewed challenge (stale=true), as a camera whose nonce expired does.
"""

import hashlib
import re
import secrets
import threading

HASHES = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}

REALM = "IPCamera"

# name -> (realm, values, stale): a value is a list of challenges (algorithm, qop offered, opaque, text);
# the text names {realm} (escaped for a quoted string), {nonce} and {opaque}.
FORMS = {
    "plain": (REALM, [[("MD5", False, False, 'Digest realm="{realm}", nonce="{nonce}"')]], False),
    "qop-first": (REALM, [[("MD5", True, False, 'Digest qop="auth", realm="{realm}", nonce="{nonce}"')]], False),
    "md5-sha256": (REALM, [
        [("MD5", True, False, 'Digest realm="{realm}", nonce="{nonce}", algorithm=MD5, qop="auth"')],
        [("SHA-256", True, False, 'Digest realm="{realm}", nonce="{nonce}", algorithm=SHA-256, qop="auth"')],
    ], False),
    "sha256-md5": (REALM, [
        [("SHA-256", True, False, 'Digest realm="{realm}", nonce="{nonce}", algorithm=SHA-256, qop="auth"')],
        [("MD5", True, False, 'Digest realm="{realm}", nonce="{nonce}", algorithm=MD5, qop="auth"')],
    ], False),
    # Both challenges in one header line.
    "one-line": (REALM, [[
        ("SHA-256", True, False, 'Digest realm="{realm}", nonce="{nonce}", algorithm="SHA-256", qop="auth"'),
        ("MD5", True, False, 'Digest realm="{realm}", nonce="{nonce}", algorithm="MD5", qop="auth"'),
    ]], False),
    "unquoted": (REALM, [[("MD5", True, False, 'DIGEST Qop=auth, NONCE={nonce}, Realm={realm}, algorithm=md5')]],
                 False),
    # A realm with a quote and a backslash, a qop list and an opaque.
    "escaped": ('IP "Cam\\era', [[("MD5", True, True,
                                  'Digest realm="{realm}", qop="auth-int, auth", nonce="{nonce}", '
                                  'opaque="{opaque}"')]], False),
    "basic-digest": (REALM, [
        [(None, False, False, 'Basic realm="{realm}"')],
        [("MD5", True, False, 'Digest qop="auth", realm="{realm}", nonce="{nonce}"')],
    ], False),
    "stale": (REALM, [[("MD5", True, False, 'Digest realm="{realm}", qop="auth", nonce="{nonce}"')]], True),
    # Nothing the SDK answers: only SHA-256.
    "sha256": (REALM, [[("SHA-256", True, False, 'Digest realm="{realm}", nonce="{nonce}", algorithm=SHA-256, '
                                                 'qop="auth"')]], False),
}

TOKEN = r"[!#$%&'*+.^_`|~0-9A-Za-z-]+"
PARAM = re.compile(r'\s*(%s)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|(%s))\s*(,|$)' % (TOKEN, TOKEN))


def quote(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def parse_authorization(value):
    """'Digest a=b, c="d"' -> (scheme, {lower-case name: value}); None when it does not parse."""
    scheme, _, rest = value.strip().partition(" ")
    params = {}
    pos = 0
    while pos < len(rest):
        m = PARAM.match(rest, pos)
        if not m or m.end() == pos:
            return None
        name = m.group(1).lower()
        if name in params:
            return None
        params[name] = re.sub(r"\\(.)", r"\1", m.group(2)) if m.group(2) is not None else m.group(3)
        pos = m.end()
    return scheme, params


def digest(algorithm, text):
    return HASHES[algorithm](text.encode()).hexdigest()


class DigestGate:
    """Gives the challenges of a form and checks the answers to them (any thread)."""

    def __init__(self, form, user, password):
        self.realm, self.values, self.goes_stale = FORMS[form]
        self.user = user
        self.password = password
        self.lock = threading.Lock()
        self.nonces = {}  # nonce -> {"algorithm", "qop", "opaque", "nc", "stale_on_use"}

    def challenges(self, stale=False):
        """The WWW-Authenticate values of a 401, each challenge with a nonce of its own."""
        out = []
        with self.lock:
            for value in self.values:
                texts = []
                for algorithm, qop, opaque, text in value:
                    nonce = secrets.token_hex(16)
                    op = secrets.token_hex(8) if opaque else ""
                    if algorithm:
                        self.nonces[nonce] = {"algorithm": algorithm, "qop": qop, "opaque": op, "nc": 0,
                                              "stale_on_use": self.goes_stale and not stale}
                    t = text.format(realm=quote(self.realm), nonce=nonce, opaque=op)
                    texts.append(t + ", stale=TRUE" if stale and algorithm else t)
                out.append(", ".join(texts))
        return out

    def check(self, method, request_uri, value):
        """-> "ok", "stale" (a right answer to a nonce that has just expired) or the reason for a refusal."""
        if not value:
            return "no authorization"
        parsed = parse_authorization(value)
        if parsed is None or parsed[0].lower() != "digest":
            return "not a digest answer"
        p = parsed[1]
        with self.lock:
            issued = self.nonces.get(p.get("nonce"))
            if issued is None:
                return "unknown nonce"
            if p.get("username") != self.user or p.get("realm") != self.realm:
                return "user or realm"
            uri = p.get("uri", "")
            if not uri or not request_uri.startswith(uri):
                return "uri"
            if p.get("opaque", "") != issued["opaque"]:
                return "opaque"
            algorithm = issued["algorithm"]
            if p.get("algorithm", "MD5").upper() != algorithm:
                return "algorithm"
            ha1 = digest(algorithm, "%s:%s:%s" % (self.user, self.realm, self.password))
            ha2 = digest(algorithm, "%s:%s" % (method, uri))
            if issued["qop"]:
                nc = p.get("nc", "")
                if p.get("qop") != "auth" or not re.fullmatch(r"[0-9a-fA-F]{8}", nc) or not p.get("cnonce"):
                    return "qop, nc or cnonce"
                if int(nc, 16) <= issued["nc"]:
                    return "nc not above the last"
                want = digest(algorithm, "%s:%s:%s:%s:%s:%s" % (ha1, p["nonce"], nc, p["cnonce"], "auth", ha2))
            else:
                if "qop" in p or "nc" in p or "cnonce" in p:
                    return "qop not offered"
                want = digest(algorithm, "%s:%s:%s" % (ha1, p["nonce"], ha2))
            if p.get("response", "").lower() != want:
                return "response"
            if issued["qop"]:
                issued["nc"] = int(nc, 16)
            if issued["stale_on_use"]:
                del self.nonces[p["nonce"]]
                return "stale"
            return "ok"

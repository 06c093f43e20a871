#!/usr/bin/python3
"""Self test of the simulated camera: starts it, talks SOAP to it, checks replies and its log.

Run: /usr/bin/python3 tools/simcam/selftest.py   (exit status 0 when every check passed)
The discovery check runs in a private network namespace and is skipped when not root.
"""

import base64
import datetime
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import uuid
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SIMCAM = os.path.join(HERE, "simcam.py")
PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "fixtures", "onvif"))

NS = {
    "env": "http://www.w3.org/2003/05/soap-envelope",
    "tt": "http://www.onvif.org/ver10/schema",
    "tds": "http://www.onvif.org/ver10/device/wsdl",
    "trt": "http://www.onvif.org/ver10/media/wsdl",
    "tptz": "http://www.onvif.org/ver20/ptz/wsdl",
    "ter": "http://www.onvif.org/ver10/error",
    "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "wsa": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
}
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DIGEST = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


# ---------------------------------------------------------------------------
# Client side, written the way the SDK's requests look
# ---------------------------------------------------------------------------

def username_token(user, password, nonce=None, created=None):
    nonce = nonce if nonce is not None else os.urandom(20)
    created = created or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return ('<wsse:Security xmlns:wsse="%s" xmlns:wsu="%s"><wsse:UsernameToken><wsse:Username>%s</wsse:Username>'
            '<wsse:Password Type="%s">%s</wsse:Password><wsse:Nonce>%s</wsse:Nonce><wsu:Created>%s</wsu:Created>'
            "</wsse:UsernameToken></wsse:Security>"
            % (WSSE, WSU, user, DIGEST, digest, base64.b64encode(nonce).decode(), created))


def soap(body, prefixes=("tds",), user=None, password=None):
    decls = 'xmlns:soap="%s" ' % NS["env"] + "".join('xmlns:%s="%s" ' % (p, NS[p]) for p in prefixes)
    header = ""
    if user is not None:
        header = '<s:Header  xmlns:s="%s">%s</s:Header>' % (NS["env"], username_token(user, password))
    return ('<?xml version="1.0" encoding="utf-8"?>\r\n<soap:Envelope %s>\r\n%s<soap:Body>\r\n%s</soap:Body>\r\n'
            "</soap:Envelope>" % (decls, header, body))


def post(port, path, text, host="127.0.0.1", timeout=5.0, raw=False):
    """(status, body bytes, number of recv chunks); status None when the peer closed without a head."""
    data = text.encode() if isinstance(text, str) else text
    s = socket.create_connection((host, port), timeout=timeout)
    try:
        s.sendall(("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                   "Content-Length: %d\r\nConnection: close\r\n\r\n" % (path, host, port, len(data))).encode() + data)
        chunks = []
        while True:
            try:
                b = s.recv(65536)
            except ConnectionResetError:
                break
            if not b:
                break
            chunks.append(b)
    finally:
        s.close()
    reply = b"".join(chunks)
    if raw:
        return reply, len(chunks)
    head, sep, body = reply.partition(b"\r\n\r\n")
    if not sep:
        return None, reply, len(chunks)
    try:
        status = int(head.split(b" ", 2)[1])
    except (IndexError, ValueError):
        status = -1
    return status, body, len(chunks)


def control(port, cmd):
    st, body, _ = post(port, "/simcam/control", json.dumps(cmd))
    assert st == 200, (st, body)
    return json.loads(body)


DEVICE, MEDIA, PTZ = "/onvif/device_service", "/onvif/media_service", "/onvif/ptz_service"

REQUESTS = {
    "GetServices": (DEVICE, ("tds",), "<tds:GetServices>\r\n<tds:IncludeCapability>false</tds:IncludeCapability>"
                    "\r\n</tds:GetServices>\r\n", False),
    "GetServiceCapabilities": (DEVICE, ("tds",), "<tds:GetServiceCapabilities />", False),
    "GetCapabilities": (DEVICE, ("tds",), "<tds:GetCapabilities><tds:Category>All</tds:Category>"
                        "</tds:GetCapabilities>", False),
    "GetVideoSources": (MEDIA, ("tds", "trt"), "<trt:GetVideoSources/>", True),
    "GetVideoEncoderConfigurations": (MEDIA, ("tds", "trt"), "<trt:GetVideoEncoderConfigurations/>", True),
    "GetVideoSourceConfigurations": (MEDIA, ("tds", "trt"), "<trt:GetVideoSourceConfigurations/>", True),
    "GetAudioSources": (MEDIA, ("tds", "trt"), "<trt:GetAudioSources/>", True),
    "GetAudioEncoderConfigurations": (MEDIA, ("tds", "trt"), "<trt:GetAudioEncoderConfigurations/>", True),
    "GetProfiles": (MEDIA, ("tds", "trt"), "<trt:GetProfiles/>", True),
    "GetStreamUri": (MEDIA, ("tds", "trt", "tt"),
                     "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                     "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>"
                     "Profile_2_sub</trt:ProfileToken></trt:GetStreamUri>", True),
    "GetNodes": (PTZ, ("tds", "tptz"), "<tptz:GetNodes/>", True),
    "GetConfigurations": (PTZ, ("tds", "tptz"), "<tptz:GetConfigurations/>", True),
    "GetConfigurationOptions": (PTZ, ("tds", "tptz"), "<tptz:GetConfigurationOptions><tptz:ConfigurationToken>"
                                "PTZConfig_1</tptz:ConfigurationToken></tptz:GetConfigurationOptions>", True),
    "ContinuousMove": (PTZ, ("tds", "tptz", "tt"),
                       '<tptz:ContinuousMove><tptz:ProfileToken>Profile_1_main</tptz:ProfileToken><tptz:Velocity>'
                       '<tt:PanTilt x="0.500000" y="-0.250000" /><tt:Zoom x="0.000000" /></tptz:Velocity>'
                       "<tptz:Timeout>PT3S</tptz:Timeout></tptz:ContinuousMove>", True),
    "Stop": (PTZ, ("tds", "tptz", "tt"), "<tptz:Stop><tptz:ProfileToken>Profile_1_main</tptz:ProfileToken>"
             "</tptz:Stop>", True),
}


def call(port, op, user="admin", password="admin", signed=None, body=None, host="127.0.0.1"):
    path, prefixes, default_body, needs = REQUESTS[op]
    sign = needs if signed is None else signed
    text = soap(body or default_body, prefixes, user if sign else None, password)
    return post(port, path, text, host=host)


def parse(body):
    try:
        return ET.fromstring(body)
    except ET.ParseError:
        return None


# ---------------------------------------------------------------------------
# Running the simulator
# ---------------------------------------------------------------------------

class Sim:
    def __init__(self, *extra, netns_cmd=()):
        self.tmp = tempfile.mkdtemp(prefix="simcam-test-")
        self.log_path = os.path.join(self.tmp, "log.jsonl")
        self.control_path = os.path.join(self.tmp, "control.json")
        cmd = list(netns_cmd) + [PY, SIMCAM, "--port", "0", "--log", self.log_path,
                                 "--control-file", self.control_path] + list(extra)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self._readline(10.0)
        if not line.startswith("READY "):
            self.stop()
            raise RuntimeError("simcam did not start: %r %s" % (line, self.proc.stderr.read()))
        _, self.host, port = line.split()
        self.port = int(port)

    def _readline(self, timeout):
        import select
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if r else ""

    def log(self, event="request"):
        out = []
        with open(self.log_path) as f:
            # Only whole lines: the simulator may be writing the last one.
            for line in f.read().split("\n")[:-1]:
                rec = json.loads(line)
                if event is None or rec.get("event") == event:
                    out.append(rec)
        return out

    def wait_for_log(self, event, count, timeout=5.0):
        """Whether the log came to hold `count` records of `event` within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while len(self.log(event)) < count:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)
        return True

    def stop(self):
        rc = None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                rc = self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        else:
            rc = self.proc.returncode
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return rc


# ---------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------

def test_operations(sim):
    replies = {}
    for op in REQUESTS:
        st, body, _ = call(sim.port, op)
        doc = parse(body)
        check(st == 200 and doc is not None, "%s answers 200 with XML (got %s)" % (op, st))
        replies[op] = doc
    r = replies
    # GetServices: groups of Namespace, XAddr, Major, Minor in document order, own host and port.
    nodes = [e for e in r["GetServices"].iter()
             if e.tag in ("{%s}Namespace" % NS["tds"], "{%s}XAddr" % NS["tds"],
                          "{%s}Major" % NS["tt"], "{%s}Minor" % NS["tt"])]
    check(len(nodes) % 4 == 0 and len(nodes) >= 12, "GetServices gives whole groups of four")
    groups = {nodes[i].text: nodes[i + 1].text for i in range(0, len(nodes), 4)}
    check(groups.get(NS["trt"]) == "http://127.0.0.1:%d/onvif/media_service" % sim.port, "media XAddr")
    check(groups.get(NS["tptz"]) == "http://127.0.0.1:%d/onvif/ptz_service" % sim.port, "PTZ XAddr")
    caps = r["GetCapabilities"]
    check(caps.findtext(".//tds:Capabilities/tt:Media/tt:XAddr", namespaces=NS) ==
          "http://127.0.0.1:%d/onvif/media_service" % sim.port, "GetCapabilities media XAddr")
    check(caps.find(".//tds:Capabilities/tt:Device/tt:Security/tt:Extension/tt:TLS1.0", NS) is not None,
          "GetCapabilities security extension")
    sc = r["GetServiceCapabilities"].find(".//tds:Capabilities/tds:Network", NS)
    check(sc is not None and sc.get("IPFilter") == "true", "GetServiceCapabilities Network attributes")
    vs = [e.get("token") for e in r["GetVideoSources"].findall(".//trt:GetVideoSourcesResponse/trt:VideoSources", NS)]
    check(vs == ["VideoSource_1", "VideoSource_2"], "two video sources")
    profiles = r["GetProfiles"].findall(".//trt:Profiles", NS)
    check(len(profiles) == 4, "four profiles")
    for src in vs:
        on = [p for p in profiles if p.findtext("tt:VideoSourceConfiguration/tt:SourceToken", namespaces=NS) == src]
        check(len(on) == 2, "two profiles on %s" % src)
    venc = {c.get("token"): c for c in r["GetVideoEncoderConfigurations"].findall(".//trt:Configurations", NS)}
    p0 = profiles[0]
    enc = venc.get(p0.find("tt:VideoEncoderConfiguration", NS).get("token"))
    check(enc is not None and enc.findtext("tt:Encoding", namespaces=NS) == "H264" and
          enc.findtext("tt:Resolution/tt:Width", namespaces=NS) == "1920" and
          enc.findtext("tt:RateControl/tt:FrameRateLimit", namespaces=NS) == "25", "main stream 1920 H264 25 fps")
    sub = venc.get(profiles[1].find("tt:VideoEncoderConfiguration", NS).get("token"))
    check(sub is not None and sub.findtext("tt:Resolution/tt:Height", namespaces=NS) == "360", "sub stream 360 lines")
    aenc = r["GetAudioEncoderConfigurations"].find(".//trt:Configurations", NS)
    check(aenc.findtext("tt:Encoding", namespaces=NS) == "G711" and
          aenc.findtext("tt:SampleRate", namespaces=NS) == "8", "G711 8 kHz")
    check(p0.findtext("tt:PTZConfiguration/tt:NodeToken", namespaces=NS) == "PTZNode_1", "profile names PTZ node")
    check(profiles[2].find("tt:PTZConfiguration", NS) is None, "channel 2 has no PTZ")
    check(r["GetStreamUri"].findtext(".//trt:MediaUri/tt:Uri", namespaces=NS) == "rtsp://127.0.0.1:8554/ch2/sub",
          "stream URI of channel 2 sub")
    node = r["GetNodes"].find(".//tptz:GetNodesResponse/tptz:PTZNode", NS)
    check(node is not None and node.findtext(
        "tt:SupportedPTZSpaces/tt:ContinuousPanTiltVelocitySpace/tt:XRange/tt:Min", namespaces=NS) == "-1",
        "PTZ node continuous pan-tilt range")
    check(node.findtext("tt:SupportedPTZSpaces/tt:ZoomSpeedSpace/tt:XRange/tt:Max", namespaces=NS) == "1",
          "PTZ node zoom speed range")
    cfg = r["GetConfigurations"].find(".//tptz:PTZConfiguration", NS)
    check(cfg.find("tt:DefaultPTZSpeed/tt:PanTilt", NS).get("space") is not None and
          cfg.findtext("tt:DefaultPTZTimeout", namespaces=NS) == "PT5S", "PTZ configuration defaults")
    check(r["GetConfigurationOptions"].findtext(".//tt:PTZTimeout/tt:Min", namespaces=NS) == "PT1S",
          "PTZ configuration options")
    log = sim.log()
    by_op = {rec["op"]: rec for rec in log}
    check(by_op["GetServices"]["signed"] is False, "GetServices logged unsigned")
    check(by_op["GetProfiles"].get("signed") and by_op["GetProfiles"].get("auth_ok"), "GetProfiles logged signed, valid")
    mv = by_op["ContinuousMove"]
    check(mv.get("pan") == 0.5 and mv.get("tilt") == -0.25 and mv.get("zoom") == 0.0 and mv.get("timeout") == "PT3S"
          and mv.get("profile") == "Profile_1_main", "ContinuousMove velocity logged: %r" % mv)


def test_auth(sim):
    st, body, _ = call(sim.port, "GetProfiles", signed=False)
    doc = parse(body)
    check(st == 400 and doc is not None and
          any(e.text == "ter:NotAuthorized" for e in doc.iter("{%s}Value" % NS["env"])),
          "unsigned GetProfiles gives 400 ter:NotAuthorized")
    st, _, _ = call(sim.port, "GetProfiles", password="wrong")
    check(st == 400, "wrong password gives 400")
    st, _, _ = call(sim.port, "GetProfiles", user="someone")
    check(st == 400, "unknown user gives 400")
    st, _, _ = call(sim.port, "GetCapabilities", signed=True)
    check(st == 200, "signed device request is accepted")
    last = sim.log()[-3]
    check(last.get("auth") == "wrong digest" and last.get("status") == 400, "wrong digest logged")


def test_faults(sim):
    port = sim.port
    control(port, {"faults": {"GetProfiles": {"status": 400, "times": 1}}})
    st, body, _ = call(port, "GetProfiles")
    check(st == 400 and parse(body) is not None, "injected 400 with a SOAP fault")
    st, _, _ = call(port, "GetProfiles")
    check(st == 200, "times=1 fault is used up")

    control(port, {"faults": {"GetNodes": {"status": 401}}})
    st, _, _ = call(port, "GetNodes")
    check(st == 401, "injected 401")
    control(port, {"faults": {"GetNodes": None}})
    st, _, _ = call(port, "GetNodes")
    check(st == 200, "fault removed")

    control(port, {"faults": {"GetVideoSources": {"delay_ms": 400}}})
    t0 = time.monotonic()
    st, _, _ = call(port, "GetVideoSources")
    check(st == 200 and time.monotonic() - t0 >= 0.39, "delayed reply")

    control(port, {"clear": True, "faults": {"Stop": {"drop": True}}})
    st, body, _ = call(port, "Stop")
    check(st is None and body == b"", "dropped connection gives no reply")

    control(port, {"clear": True, "faults": {"GetStreamUri": {"split": 4, "split_pause_ms": 60}}})
    t0 = time.monotonic()
    st, body, chunks = call(port, "GetStreamUri")
    check(st == 200 and parse(body) is not None and chunks >= 3 and time.monotonic() - t0 >= 0.15,
          "split reply arrives whole in several writes (%d reads)" % chunks)

    for kind in ("xml", "garbage"):
        control(port, {"clear": True, "faults": {"GetAudioSources": {"malformed": kind}}})
        st, body, _ = call(port, "GetAudioSources")
        check(st == 200 and parse(body) is None, "malformed (%s) reply does not parse" % kind)
    control(port, {"clear": True, "faults": {"GetAudioSources": {"malformed": "truncated"}}})
    raw, _ = post(port, MEDIA, soap(REQUESTS["GetAudioSources"][2], ("tds", "trt"), "admin", "admin"), raw=True)
    head, _, body = raw.partition(b"\r\n\r\n")
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0].split(b":")[1])
    check(len(body) < length, "truncated reply is shorter than its Content-Length")

    control(port, {"clear": True, "prefix": {"env": "SOAP-ENV", "tt": "ns1"}})
    st, body, _ = call(port, "GetProfiles")
    doc = parse(body)
    check(st == 200 and doc is not None and b"<SOAP-ENV:Envelope" in body and b"<ns1:Name>" in body and
          len(doc.findall(".//trt:Profiles", NS)) == 4, "other prefixes still give the same document")
    control(port, {"prefix": {}})

    # The device goes away: connects are refused, then it comes back by itself.
    # Long enough that a loaded machine still finds it away once it logged going.
    went = len(sim.log("offline"))
    control(port, {"offline_ms": 2000})
    check(sim.wait_for_log("offline", went + 1), "device logs going away")
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        refused = False
    except OSError:
        refused = True
    check(refused, "offline device refuses connections")
    deadline = time.monotonic() + 5
    st = None
    while time.monotonic() < deadline:
        try:
            st, _, _ = call(port, "GetServices")
            break
        except OSError:
            time.sleep(0.1)
    check(st == 200, "device is back after offline_ms")

    # Signals and the control file do the same when the control path cannot be reached.
    went = len(sim.log("offline"))
    sim.proc.send_signal(signal.SIGUSR1)
    check(sim.wait_for_log("offline", went + 1), "SIGUSR1 makes the device log going away")
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        refused = False
    except OSError:
        refused = True
    check(refused, "SIGUSR1 takes the device away")
    # The simulator polls the file, and an emptied file reads as {} (online, no faults): a finished file
    # renamed over it is never seen half written.
    with open(sim.control_path + ".part", "w") as f:
        json.dump({"offline": False, "faults": {"GetCapabilities": {"status": 400}}}, f)
    os.replace(sim.control_path + ".part", sim.control_path)
    deadline = time.monotonic() + 5
    st = None
    while time.monotonic() < deadline:
        try:
            st, _, _ = call(port, "GetCapabilities")
            break
        except OSError:
            time.sleep(0.1)
    check(st == 400, "control file brings it back with its fault (got %s)" % st)
    os.unlink(sim.control_path)
    control(port, {"clear": True})

    # Hang: the request is read but never answered until the client gives up.
    control(port, {"faults": {"GetNodes": {"hang": True}}})
    t0 = time.monotonic()
    try:
        call(port, "GetNodes")  # 5 s socket timeout
        hung = False
    except socket.timeout:
        hung = True
    check(hung and time.monotonic() - t0 >= 4.5, "hung operation is never answered")
    control(port, {"clear": True})
    st, _, _ = call(port, "GetNodes")
    check(st == 200, "answers again after the hang is cleared")
    log = sim.log()
    check(any(r.get("op") == "GetProfiles" and r.get("status") == 400 and r.get("fault") for r in log),
          "injected fault logged")


def test_advertise(tmpdir):
    sim = Sim("--advertise-host", "10.1.2.3", "--advertise-port", "8000", "--rtsp-port", "9554",
              "--fault", "GetProfiles:status=401,times=1", "--prefix", "env=SOAP-ENV")
    try:
        check([call(sim.port, "GetProfiles")[0] for _ in range(2)] == [401, 200], "--fault on the command line")
        st, body, _ = call(sim.port, "GetCapabilities")
        doc = parse(body)
        check(doc.findtext(".//tt:Media/tt:XAddr", namespaces=NS) == "http://10.1.2.3:8000/onvif/media_service",
              "advertised host and port in service addresses")
        st, body, _ = call(sim.port, "GetStreamUri")
        check(parse(body).findtext(".//tt:Uri", namespaces=NS) == "rtsp://127.0.0.1:9554/ch2/sub",
              "stream URI keeps the real host and names --rtsp-port")
    finally:
        check(sim.stop() == 0, "simcam exits 0 on SIGTERM")


def test_fixtures():
    if not os.path.isdir(FIXTURES):
        print("SKIP: recorded replies not found at %s" % FIXTURES)
        return
    sim = Sim("--fixture-dir", FIXTURES, "--fixture-device", "onvifnvt-pelco", "--channels", "1")
    try:
        for op, name in (("GetProfiles", "GetProfiles"), ("GetNodes", "PTZ.GetNodes")):
            st, body, _ = call(sim.port, op)
            with open(os.path.join(FIXTURES, "%s.onvifnvt-pelco.xml" % name), "rb") as f:
                check(st == 200 and body == f.read(), "%s served from the recorded reply" % op)
        st, _, _ = call(sim.port, "GetProfiles", signed=False)
        check(st == 400, "recorded replies still need the UsernameToken")
        st, body, _ = call(sim.port, "GetVideoSourceConfigurations", body="<trt:GetVideoSourceConfigurations/>")
        check(st == 200, "an operation without a recorded reply still answers")
    finally:
        sim.stop()


DISCOVERY_INNER = "--discovery-inner"


def discovery_inner():
    """Runs inside a private network namespace: two cameras on one link answer one Probe."""
    cmds = [["ip", "link", "set", "lo", "up"], ["ip", "link", "add", "zr0", "type", "veth", "peer", "name", "zr1"],
            ["ip", "link", "set", "zr1", "up"], ["ip", "link", "set", "zr0", "up", "multicast", "on"],
            ["ip", "addr", "add", "10.77.0.1/24", "dev", "zr0"], ["ip", "addr", "add", "10.77.0.2/24", "dev", "zr0"],
            ["ip", "addr", "add", "10.77.0.9/24", "dev", "zr0"],
            ["ip", "route", "add", "224.0.0.0/4", "dev", "zr0"]]
    for c in cmds:
        subprocess.run(c, check=True)
    sims = [Sim("--host", h, "--discovery", "--name", "Cam %s" % h[-1], "--uuid", str(uuid.uuid4()))
            for h in ("10.77.0.1", "10.77.0.2")]
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("10.77.0.9", 3702))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.77.0.9"))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        s.sendto(b"garbage that is no XML", ("239.255.255.250", 3702))
        msg = "uuid:%s" % uuid.uuid4()
        probe = ('<?xml version="1.0" encoding="utf-8"?>\r\n<soap:Envelope xmlns:soap="%s" '
                 'xmlns:dn="http://www.onvif.org/ver10/network/wsdl" >\r\n<soap:Header><wsa:MessageID xmlns:wsa="%s">'
                 '%s</wsa:MessageID><wsa:To xmlns:wsa="%s">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>'
                 '<wsa:Action xmlns:wsa="%s">%s/Probe</wsa:Action></soap:Header><soap:Body>\r\n'
                 '<Probe xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                 'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns="%s">\r\n'
                 "<Types>dn:NetworkVideoTransmitter</Types>\r\n<Scopes />\r\n</Probe>\r\n</soap:Body>\r\n"
                 "</soap:Envelope>" % (NS["env"], NS["wsa"], msg, NS["wsa"], NS["wsa"], NS["d"], NS["d"]))
        s.sendto(probe.encode(), ("239.255.255.250", 3702))
        s.settimeout(0.5)
        found = {}
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            try:
                data, src = s.recvfrom(65535)
            except socket.timeout:
                continue
            doc = parse(data)
            if doc is None:
                continue
            found.setdefault(src[0], []).append(doc)
        s.close()
        check(sorted(found) == ["10.77.0.1", "10.77.0.2"], "both cameras answer the Probe (%s)" % sorted(found))
        for host, docs in found.items():
            check(len(docs) == 1, "%s answers once" % host)
            d = docs[0]
            check(d.findtext(".//d:XAddrs", namespaces=NS).startswith("http://%s:" % host), "%s XAddrs" % host)
            check(d.findtext(".//wsa:RelatesTo", namespaces=NS) == msg, "%s RelatesTo" % host)
            check("onvif://www.onvif.org/name/Cam%%20%s" % host[-1] in d.findtext(".//d:Scopes", namespaces=NS),
                  "%s name scope" % host)
        for sim in sims:
            check(any(r.get("matched") for r in sim.log("probe")), "probe logged")
    finally:
        for sim in sims:
            sim.stop()


def test_discovery():
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        print("SKIP: discovery needs root, unshare and ip (network namespace)")
        return
    r = subprocess.run(["unshare", "-n", PY, os.path.abspath(__file__), DISCOVERY_INNER], timeout=60)
    check(r.returncode == 0, "discovery in a network namespace")


def main():
    if DISCOVERY_INNER in sys.argv:
        try:
            discovery_inner()
        except Exception:
            traceback.print_exc()
            failures.append("discovery raised")
        return 1 if failures else 0
    sim = Sim()
    try:
        for test in (test_operations, test_auth, test_faults):
            print("--", test.__name__)
            try:
                test(sim)
            except Exception:
                traceback.print_exc()
                failures.append(test.__name__ + " raised")
    finally:
        rc = sim.stop()
        check(rc == 0, "simcam exits 0 on SIGTERM (got %s)" % rc)
    for test in (test_advertise, test_fixtures, test_discovery):
        print("--", test.__name__)
        try:
            test(None) if test is test_advertise else test()
        except Exception:
            traceback.print_exc()
            failures.append(test.__name__ + " raised")
    print("simcam selftest: %s" % ("FAILED (%d)" % len(failures) if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

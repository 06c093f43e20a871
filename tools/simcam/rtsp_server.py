#!/usr/bin/python3
"""Simulated camera's media side: an RTSP server on GStreamer's RTSP server.

Serves the channel streams the ONVIF side advertises (/ch<n>/<stream>) and a
set of test mounts from test sources. Prints "READY <host> <port>" on stdout
once it listens; stops on SIGTERM or SIGINT. See README.md.
"""

import argparse
import collections
import json
import os
import signal
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gi  # noqa: E402

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gio, Gst, GstRtsp, GstRtspServer  # noqa: E402

from onvif_model import STREAM_NAMES, STREAM_FORMATS, OTHER_FORMAT  # noqa: E402
from rtsp_digest import FORMS, DigestGate  # noqa: E402

BACKCHANNEL_CAPS = "application/x-rtp,media=audio,payload=0,clock-rate=8000,encoding-name=PCMU"


# ---------------------------------------------------------------------------
# Pipeline building blocks
# ---------------------------------------------------------------------------

# The recorded stream's picture: one colour all over, unlike the live bars.
RECORD_PATTERN = "pattern=solid-color foreground-color=0xff20a040"


def video_raw(w, h, fps, pattern="pattern=smpte horizontal-speed=2"):
    # A moving pattern so that predicted frames are not empty.
    return ("videotestsrc is-live=true %s "
            "! video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1" % (pattern, w, h, fps))


def h264(w, h, fps, gov, kbps, aggregate=None, pattern=None):
    # aggregate: "zero-latency" or "max-stap" sends parameter sets (and small slices) in STAP-A packets.
    raw = video_raw(w, h, fps, pattern) if pattern else video_raw(w, h, fps)
    return ("%s ! x264enc tune=zerolatency speed-preset=ultrafast threads=1 key-int-max=%d bitrate=%d "
            "! video/x-h264,profile=constrained-baseline,stream-format=byte-stream "
            "! rtph264pay name=pay0 pt=96 config-interval=-1%s"
            % (raw, gov, kbps, " aggregate-mode=" + aggregate if aggregate else ""))


def mpeg4(w, h, fps, gov, kbps):
    # No B-frames: frames leave the encoder in the order they came in, which restamp_encoder relies on.
    return ("%s ! avenc_mpeg4 name=venc_mpeg4 gop-size=%d bitrate=%d max-bframes=0 "
            "! rtpmp4vpay name=pay0 pt=96 config-interval=1" % (video_raw(w, h, fps), gov, kbps * 1000))


def mjpeg(w, h, fps):
    # I420 in, so the JPEG is 4:2:0 (RFC 2435 type 1).
    return "%s ! jpegenc quality=75 ! rtpjpegpay name=pay0 pt=26" % video_raw(w, h, fps)


def audio_raw(tone):
    # 20 ms buffers of a sine tone at 8 kHz mono.
    return ("audiotestsrc is-live=true wave=sine freq=%d volume=0.5 samplesperbuffer=160 "
            "! audio/x-raw,format=S16LE,rate=8000,channels=1" % tone)


def pcmu(tone, name):
    return "%s ! mulawenc ! rtppcmupay name=%s pt=0" % (audio_raw(tone), name)


def pcma(tone, name):
    return "%s ! alawenc ! rtppcmapay name=%s pt=8" % (audio_raw(tone), name)


def g726(tone, name, long_packets=False):
    # The encoder puts out 256 ms (1024 bytes) at a time; the payloader cuts
    # that into 20 ms packets as for G.711, or sends it whole (long packets).
    ptime = "" if long_packets else " min-ptime=20000000 max-ptime=20000000"
    return "%s ! avenc_g726 bitrate=32000 ! rtpg726pay name=%s pt=97%s" % (audio_raw(tone), name, ptime)


def parse_size(text):
    w, _, h = text.lower().partition("x")
    w, h = int(w), int(h)
    if w <= 0 or h <= 0 or w % 2 or h % 2:
        raise argparse.ArgumentTypeError("size must be WxH with even positive numbers: %r" % text)
    return w, h


def stream_format(args, name):
    w, h, fps, kbps, _, gov = STREAM_FORMATS.get(name, OTHER_FORMAT)
    if name == "main" and args.main_size:
        mw, mh = args.main_size
        # Scale the bit rate with the picture area, with a floor for small sizes.
        kbps = max(256, kbps * mw * mh // (w * h))
        w, h = mw, mh
    return w, h, fps, gov, kbps


def mounts(args):
    """-> list of (path, launch text, backchannel flag)."""
    out = []
    for ch in range(1, args.channels + 1):
        for st in STREAM_NAMES[:args.streams] if args.streams <= len(STREAM_NAMES) else STREAM_NAMES:
            w, h, fps, gov, kbps = stream_format(args, st)
            launch = h264(w, h, fps, gov, kbps)
            if not args.no_audio:
                launch += " " + pcmu(args.tone, "pay1")
            out.append(("/ch%d/%s" % (ch, st), launch, args.channel_backchannel))
    w, h = args.test_size
    fps, gov, kbps = 25, 25, 512
    out += [
        ("/h264", h264(w, h, fps, gov, kbps), False),
        ("/h264-stap", h264(w, h, fps, gov, kbps, "zero-latency"), False),
        ("/h264-stap-max", h264(w, h, fps, gov, kbps, "max-stap"), False),
        ("/h264-pcmu", h264(w, h, fps, gov, kbps) + " " + pcmu(args.tone, "pay1"), False),
        ("/h264-pcma", h264(w, h, fps, gov, kbps) + " " + pcma(args.tone, "pay1"), False),
        ("/mpeg4", mpeg4(w, h, fps, gov, kbps) + " " + pcmu(args.tone, "pay1"), False),
        ("/mjpeg", mjpeg(w, h, fps) + " " + pcmu(args.tone, "pay1"), False),
        ("/g726", h264(w, h, fps, gov, kbps) + " " + g726(args.tone, "pay1"), False),
        ("/g726-long", h264(w, h, fps, gov, kbps) + " " + g726(args.tone, "pay1", long_packets=True), False),
        ("/backchannel", h264(w, h, fps, gov, kbps) + " " + pcmu(args.tone, "pay1"), True),
        # A camera's recorded stream, played back by the P2P client library.
        ("/record", h264(w, h, fps, gov, kbps, pattern=RECORD_PATTERN) + " " + pcmu(args.tone, "pay1"), False),
    ]
    return out


# ---------------------------------------------------------------------------
# Server
# ---------------------------------------------------------------------------

class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.f = open(path, "a", buffering=1) if path else None

    def write(self, **rec):
        if not self.f:
            return
        rec["t"] = round(time.time(), 3)
        with self.lock:
            self.f.write(json.dumps(rec, sort_keys=True) + "\n")


class Backchannel:
    """Appends the G.711 payload of every backchannel RTP packet to a file."""

    def __init__(self, path, log):
        self.path = path
        self.log = log
        self.lock = threading.Lock()
        self.f = open(path, "ab") if path else None

    def on_sample(self, sink):
        sample = sink.emit("pull-sample")
        if sample is None:
            return Gst.FlowReturn.EOS
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        try:
            payload = rtp_payload(bytes(info.data))
        finally:
            buf.unmap(info)
        if payload is not None and self.f:
            with self.lock:
                self.f.write(payload)
                self.f.flush()
        return Gst.FlowReturn.OK


def rtp_payload(pkt):
    """RTP packet -> payload bytes (None when it is not a well-formed RTP v2 packet)."""
    if len(pkt) < 12 or pkt[0] >> 6 != 2:
        return None
    off = 12 + 4 * (pkt[0] & 0x0F)
    if pkt[0] & 0x10:  # header extension
        if len(pkt) < off + 4:
            return None
        off += 4 + 4 * int.from_bytes(pkt[off + 2:off + 4], "big")
    end = len(pkt)
    if pkt[0] & 0x20:  # padding
        end -= pkt[-1]
    if off > end:
        return None
    return pkt[off:end]


# PyGObject makes each wrapper class, enum and constant on its first use, and two threads making
# the same one at once can leave a class without its fields or methods for good ("'Query' object
# has no attribute 'type'", "type object 'Format' has no attribute 'TIME'"). The streaming and
# client threads reach these in the probes and signal handlers below, so the main thread makes
# every one of them before the server starts.
THREAD_BINDINGS = {
    Gst: ("Bin", "Buffer", "CLOCK_TIME_NONE", "Caps", "Element", "Event", "EventType", "FlowReturn",
          "Format", "Iterator", "IteratorResult", "MapFlags", "MapInfo", "Pad", "PadProbeInfo",
          "PadProbeReturn", "PadProbeType", "Pipeline", "Query", "QueryType", "Sample", "Segment",
          "Structure"),
    GstRtsp: ("RTSPHeaderField", "RTSPMessage", "RTSPMethod", "RTSPResult", "RTSPUrl"),
    GstRtspServer: ("RTSPClient", "RTSPContext", "RTSPFilterResult", "RTSPMedia", "RTSPOnvifMedia",
                    "RTSPSession", "RTSPSessionMedia", "RTSPSessionPool", "RTSPStream"),
}


def make_thread_bindings():
    for module, names in THREAD_BINDINGS.items():
        for name in names:
            getattr(module, name)


def not_seekable(_pad, info):
    q = info.get_query()
    if q is not None and q.type == Gst.QueryType.SEEKING:
        # Answered as a new seeking query stands: not seekable.
        return Gst.PadProbeReturn.HANDLED
    return Gst.PadProbeReturn.OK


def segment_fields(event):
    """SEGMENT event -> (start + offset, base): enough to map time stamps at rate 1.0 (a live source)."""
    seg = event.parse_segment()
    return seg.start + seg.offset, seg.base


def restamp_encoder(enc):
    """Puts the input frames' time stamps back on an encoder's output.

    avenc_mpeg4 (gst-libav 1.22.0 on FFmpeg 5.1) stamps every frame with FFmpeg's "no time" value taken
    as a time (PTS and DTS 2^63 ns, some 292 years), so the RTSP server's synchronised sinks wait for
    ever on the first frame and the stream stalls. Each frame gets its input running time back, placed
    in the output segment (which the base class moved 1000 hours on); frames come out in input order
    (no B-frames).
    """
    stamps = collections.deque(maxlen=64)
    segs = {"in": None, "out": None}

    def on_input(_pad, info):
        if info.type & Gst.PadProbeType.BUFFER:
            seg = segs["in"]
            pts = info.get_buffer().pts
            ok = seg is not None and pts != Gst.CLOCK_TIME_NONE and pts >= seg[0]
            # One entry per frame, also when it has no time, so that the queue stays in step.
            stamps.append(pts - seg[0] + seg[1] if ok else None)
            return Gst.PadProbeReturn.OK
        event = info.get_event()
        if event.type == Gst.EventType.SEGMENT:
            segs["in"] = segment_fields(event)
        elif event.type == Gst.EventType.FLUSH_STOP:
            stamps.clear()
        return Gst.PadProbeReturn.OK

    def on_output(_pad, info):
        if not info.type & Gst.PadProbeType.BUFFER:
            event = info.get_event()
            if event.type == Gst.EventType.SEGMENT:
                segs["out"] = segment_fields(event)
            return Gst.PadProbeReturn.OK
        buf = info.get_buffer()
        if stamps:
            running = stamps.popleft()
            seg = segs["out"]
            if seg is not None and running is not None and running >= seg[1]:
                buf.pts = buf.dts = running - seg[1] + seg[0]
        return Gst.PadProbeReturn.OK

    kinds = Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM | Gst.PadProbeType.EVENT_FLUSH
    enc.get_static_pad("sink").add_probe(kinds, on_input)
    enc.get_static_pad("src").add_probe(kinds, on_output)


class SimRtspServer:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        self.backchannel = Backchannel(args.backchannel_file, self.log)
        self.server = GstRtspServer.RTSPOnvifServer()
        self.server.connect("client-connected", self.on_client)
        self.listener = None
        self.watch = None
        self.vanished = False
        mp = self.server.get_mount_points()
        role = None
        # A challenge form: the server asks and checks Digest itself (GStreamer's own has no qop).
        self.gate = DigestGate(args.challenge, args.user, args.password) if args.challenge else None
        self.asking = {}  # client -> the WWW-Authenticate values of the 401 it is about to get
        if args.auth != "none" and not self.gate:
            auth = GstRtspServer.RTSPAuth()
            token = GstRtspServer.RTSPToken()
            token.set_string("media.factory.role", "user")
            if args.auth == "basic":
                auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
                auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            else:
                auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
                auth.add_digest(args.user, args.password, token)
            if args.realm:
                auth.set_realm(args.realm)
            self.server.set_auth(auth)
            role = Gst.Structure.from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0]
        for path, launch, backchannel in mounts(args):
            f = GstRtspServer.RTSPOnvifMediaFactory()
            f.set_media_gtype(GstRtspServer.RTSPOnvifMedia.__gtype__)
            f.set_launch("( %s )" % launch)
            if backchannel:
                f.set_backchannel_launch(
                    "( capsfilter caps=\"%s\" name=depay_backchannel "
                    "! appsink name=backchannel_sink sync=false async=false emit-signals=true )"
                    % BACKCHANNEL_CAPS)
            # One pipeline per client: a shared media turns away clients that join at the same instant.
            f.set_shared(False)
            f.set_stop_on_disconnect(True)
            if role is not None:
                f.add_role_from_structure(role)
            f.connect("media-configure", self.on_media, path)
            mp.add_factory(path, f)

    # -- listening: our own socket, so that going away refuses new connections ----------
    def listen(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.args.host, self.args.port))
        s.listen(64)
        s.setblocking(False)
        self.listener = s
        self.watch = GLib.io_add_watch(s.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN, self.on_accept)
        return s.getsockname()[1]

    def on_accept(self, _fd, _cond):
        if self.listener is None:
            return False
        try:
            conn, (ip, port) = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return True
        conn.setblocking(True)
        gsock = Gio.Socket.new_from_fd(conn.detach())
        if not self.server.transfer_connection(gsock, ip, port, None):
            self.log.write(event="refused", peer="%s:%d" % (ip, port))
        return True

    def stop_listening(self):
        if self.watch is not None:
            GLib.source_remove(self.watch)
            self.watch = None
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    def drop_clients(self):
        self.server.client_filter(lambda _srv, _client: GstRtspServer.RTSPFilterResult.REMOVE)

    def vanish(self):
        self.vanished = True
        self.stop_listening()
        self.drop_clients()
        self.log.write(event="vanish")
        try:
            print("VANISHED", flush=True)
        except BrokenPipeError:
            pass  # whoever started us no longer reads our output
        return False

    # -- logging of requests --------------------------------------------------------------
    def on_client(self, _server, client):
        conn = client.get_connection()
        peer = "%s" % conn.get_ip() if conn else "?"
        self.log.write(event="connect", peer=peer)
        for sig in ("options-request", "describe-request", "setup-request", "play-request",
                    "pause-request", "teardown-request", "get-parameter-request",
                    "set-parameter-request"):
            client.connect(sig, self.on_request, peer)
        client.connect("closed", lambda _c: self.log.write(event="closed", peer=peer))
        if self.gate:
            for sig in ("pre-describe-request", "pre-setup-request", "pre-play-request", "pre-pause-request",
                        "pre-teardown-request", "pre-get-parameter-request", "pre-set-parameter-request"):
                client.connect(sig, self.on_pre_request, peer)
            client.connect("send-message", self.on_send)
            client.connect("closed", lambda c: self.asking.pop(c, None))

    # -- the challenge form's own Digest check ---------------------------------------------
    def on_pre_request(self, client, ctx, peer):
        req = ctx.request
        _res, method, uri, _ver = req.parse_request()
        method = GstRtsp.rtsp_method_as_text(method)
        ok, value = req.get_header(GstRtsp.RTSPHeaderField.AUTHORIZATION, 0)
        verdict = self.gate.check(method, uri, value if ok == GstRtsp.RTSPResult.OK else None)
        self.log.write(event="auth", peer=peer, method=method, result=verdict)
        if verdict == "ok":
            return GstRtsp.RTSPStatusCode.OK
        self.asking[client] = self.gate.challenges(stale=verdict == "stale")
        return GstRtsp.RTSPStatusCode.UNAUTHORIZED

    def on_send(self, client, _ctx, message):
        # The refusal on its way out gets the challenges (GStreamer makes its head afresh).
        values = self.asking.pop(client, None)
        if not values or message is None:
            return
        _res, code, _reason, _ver = message.parse_response()
        if code == GstRtsp.RTSPStatusCode.UNAUTHORIZED:
            for v in values:
                message.add_header(GstRtsp.RTSPHeaderField.WWW_AUTHENTICATE, v)

    def on_request(self, _client, ctx, peer):
        req = ctx.request
        rec = {"event": "request", "peer": peer}
        if req is not None:
            _res, method, uri, _ver = req.parse_request()
            rec["method"] = GstRtsp.rtsp_method_as_text(method)
            rec["uri"] = uri
            ok, require = req.get_header(GstRtsp.RTSPHeaderField.REQUIRE, 0)
            if ok == GstRtsp.RTSPResult.OK and require:
                rec["require"] = require
            ok, transport = req.get_header(GstRtsp.RTSPHeaderField.TRANSPORT, 0)
            if ok == GstRtsp.RTSPResult.OK and transport:
                rec["transport"] = transport
        self.log.write(**rec)

    def on_media(self, _factory, media, path):
        self.log.write(event="media", path=path)
        element = media.get_element()
        if element is not None:
            # A live camera cannot seek: a PLAY with a Range would otherwise make the media seek back
            # to 0, and the MPEG-4 encoder refuses the time stamps that restart after that.
            it = element.iterate_sources()
            while True:
                res, src = it.next()
                if res != Gst.IteratorResult.OK:
                    break
                src.get_static_pad("src").add_probe(Gst.PadProbeType.QUERY_UPSTREAM, not_seekable)
        enc = element.get_by_name("venc_mpeg4") if element is not None else None
        if enc is not None:
            restamp_encoder(enc)
        sink = element.get_by_name("backchannel_sink") if element is not None else None
        if sink is not None:
            sink.connect("new-sample", self.backchannel.on_sample)


def main():
    ap = argparse.ArgumentParser(description="Simulated camera RTSP server")
    ap.add_argument("--host", default="127.0.0.1", help="IPv4 address to listen on")
    ap.add_argument("--port", type=int, default=0, help="RTSP port (0 picks a free one)")
    ap.add_argument("--channels", type=int, default=2)
    ap.add_argument("--streams", type=int, default=2, help="streams per channel (main, sub, third, ...)")
    ap.add_argument("--main-size", type=parse_size, default=(640, 360),
                    help="picture size of the main streams (the ONVIF model says 1920x1080; default 640x360)")
    ap.add_argument("--test-size", type=parse_size, default=(640, 360), help="picture size of the test mounts")
    ap.add_argument("--no-audio", action="store_true", help="channel streams without audio")
    ap.add_argument("--tone", type=int, default=1000, help="frequency of the audio test tone in Hz")
    ap.add_argument("--channel-backchannel", action="store_true",
                    help="offer the talk backchannel on the channel streams too")
    ap.add_argument("--auth", choices=("none", "basic", "digest"), default="none")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin")
    ap.add_argument("--realm", help="authentication realm (default GStreamer's)")
    ap.add_argument("--challenge", choices=sorted(FORMS),
                    help="Digest in this challenge form, asked and checked by the server itself (see rtsp_digest.py)")
    ap.add_argument("--backchannel-file", help="file that receives the talk audio (raw G.711 mu-law payload)")
    ap.add_argument("--vanish-after", type=float, default=0,
                    help="after this many seconds close every connection and stop listening")
    ap.add_argument("--log", help="JSON-lines file of connections and requests")
    ap.add_argument("--list", action="store_true", help="print the mounts and exit")
    args = ap.parse_args()

    if args.list:
        for path, launch, bc in mounts(args):
            print("%s%s\t%s" % (path, " (backchannel)" if bc else "", launch))
        return 0

    Gst.init(None)
    make_thread_bindings()
    try:
        sim = SimRtspServer(args)
        port = sim.listen()
    except (OSError, GLib.Error, ValueError) as e:
        print("rtsp_server: cannot start: %s" % e, file=sys.stderr)
        return 2

    loop = GLib.MainLoop()
    ctx = GLib.MainContext.default()

    def on_signal(*_a):
        loop.quit()
        return GLib.SOURCE_REMOVE

    for s in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, s, on_signal)

    # Expire sessions of clients that went away without TEARDOWN.
    GLib.timeout_add_seconds(2, lambda: (sim.server.get_session_pool().cleanup(), True)[1])
    if args.vanish_after > 0:
        GLib.timeout_add(int(args.vanish_after * 1000), sim.vanish)
    # SIGUSR1: vanish now (a test that first needs the camera connected).
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGUSR1, lambda: (sim.vanish(), True)[1])

    sim.log.write(event="start", port=port)
    print("READY %s %d" % (args.host, port), flush=True)
    loop.run()

    sim.stop_listening()
    sim.drop_clients()
    # Let the clients' close run before the process ends.
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline and ctx.pending():
        ctx.iteration(False)
    sim.log.write(event="stop")
    sys.stdout.flush()
    # Media pipelines still shutting down in their own threads must not block the exit.
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

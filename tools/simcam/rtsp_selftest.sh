#!/bin/bash
# Self test of rtsp_server.py: every mount by ffprobe and ffmpeg, Basic and Digest authentication (and
# Digest in the server's own challenge forms),
# the talk backchannel (with a small client that speaks as the SDK's RTSP client does), 16 concurrent
# plays, going away mid-stream and stopping on SIGTERM. Every wait is bounded; every server it starts
# is stopped. Exit status 0 when all pass.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
SERVER="$HERE/rtsp_server.py"
T=$(mktemp -d /tmp/rtsp_selftest.XXXXXX)
PIDS=()
FAILS=0
PASSES=0

cleanup() {
    for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null
    done
    rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ok()   { PASSES=$((PASSES + 1)); echo "ok   $*"; }
fail() { FAILS=$((FAILS + 1)); echo "FAIL $*"; }

# start NAME ARGS...: starts a server, sets PORT and the pid in PID_NAME.
start() {
    local name=$1; shift
    "$PY" "$SERVER" --host 127.0.0.1 --port 0 --log "$T/$name.jsonl" "$@" \
        >"$T/$name.out" 2>"$T/$name.err" &
    local pid=$!
    PIDS+=("$pid")
    eval "PID_$name=$pid"
    PORT=
    for _ in $(seq 100); do
        PORT=$(awk '/^READY/{print $3; exit}' "$T/$name.out")
        [ -n "$PORT" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "server $name did not start:"; cat "$T/$name.err"
    return 1
}

# same_file SENT GOT: waits up to 5 s until GOT holds exactly SENT's bytes (the server writes the
# talk packets a moment after the client sent them).
same_file() {
    for _ in $(seq 50); do cmp -s "$1" "$2" && return 0; sleep 0.1; done
    cmp -s "$1" "$2"
}

# stop PID: SIGTERM, wait up to 5 s; sets RC to the exit status ("hung" when it had to be killed).
stop() {
    kill -TERM "$1" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$1" 2>/dev/null; then kill -KILL "$1"; wait "$1" 2>/dev/null; RC=hung; return; fi
    wait "$1"; RC=$?
}

probe() {  # URL -> "codec,codec,..." (video first as served)
    timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of csv=p=0 "$1" \
        2>"$T/probe.err" | paste -sd, -
}

frames() {  # URL SECONDS -> decoded video frame count (empty on failure)
    rm -f "$T/progress"
    timeout $(( $2 + 20 )) ffmpeg -nostdin -v error -rtsp_transport tcp -i "$1" -t "$2" -map 0:v \
        -f null - -progress "$T/progress" 2>"$T/ffmpeg.err" || return 1
    awk -F= '/^frame=/{f=$2} END{print f}' "$T/progress"
}

cat >"$T/talk_check.py" <<'PYEOF'
"""RTSP client in the manner of the SDK's: DESCRIBE with the backchannel Require, SETUP of every
medium interleaved on TCP (one Authorization for every SETUP, computed for the session URL), PLAY,
talk packets on the backchannel (16000 ticks per second, marker bit on every packet), receiver
reports, a GET_PARAMETER keep-alive, TEARDOWN. Checks what arrives and prints the talk bytes sent
to the file given."""

import argparse
import hashlib
import math
import os
import random
import re
import socket
import struct
import sys
import threading
import time

REQUIRE = "Require: www.onvif.org/ver20/backchannel\r\n"
UA = "User-Agent: Zarvo ONVIF Rtsp Client\r\n"


def mulaw(sample):
    # ITU-T G.711 mu-law of one 16-bit sample.
    BIAS, CLIP = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    if sample < 0:
        sample = -sample
    sample = min(sample, CLIP) + BIAS
    exp, mask = 7, 0x4000
    while exp > 0 and not sample & mask:
        exp -= 1
        mask >>= 1
    mant = (sample >> (exp + 3)) & 0x0F
    return ~(sign | (exp << 4) | mant) & 0xFF


def mulaw_decode(b):
    b = ~b & 0xFF
    t = ((b & 0x0F) << 3) + 0x84
    t <<= (b & 0x70) >> 4
    return (0x84 - t) if b & 0x80 else (t - 0x84)


def dominant_hz(samples, rate):
    # Zero crossings of the decoded tone: two per period.
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings * rate / (2.0 * len(samples))


class Conn:
    def __init__(self, host, port, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""
        self.lock = threading.Lock()
        self.frames = {}
        self.payload = {}
        self.replies = []
        self.cond = threading.Condition()
        self.closed = False
        self.reader = None
        self.audio_ch = None

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def _fill(self):
        d = self.sock.recv(65536)
        if not d:
            raise EOFError
        self.buf += d

    def read_reply(self):
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        n = int(m.group(1)) if m else 0
        while len(rest) < n:
            self._fill()
            head, _, rest = self.buf.partition(b"\r\n\r\n")
        self.buf = rest[n:]
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        hdrs = {}
        for ln in lines[1:]:
            k, _, v = ln.partition(":")
            hdrs.setdefault(k.strip().lower(), v.strip())
        return status, hdrs, rest[:n].decode("latin-1")

    def start_reader(self):
        self.sock.settimeout(0.5)
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    def _read_loop(self):
        while not self.closed:
            try:
                if self.buf[:1] == b"$":
                    while len(self.buf) < 4:
                        self._fill()
                    ch, n = self.buf[1], struct.unpack(">H", self.buf[2:4])[0]
                    while len(self.buf) < 4 + n:
                        self._fill()
                    pkt = self.buf[4:4 + n]
                    self.buf = self.buf[4 + n:]
                    self.frames[ch] = self.frames.get(ch, 0) + 1
                    if ch == self.audio_ch and len(pkt) > 12:
                        self.payload.setdefault(ch, bytearray()).extend(pkt[12:])
                elif self.buf:
                    r = self.read_reply()
                    with self.cond:
                        self.replies.append(r)
                        self.cond.notify_all()
                else:
                    self._fill()
            except socket.timeout:
                continue
            except (EOFError, OSError):
                break
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_reply(self, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while not self.replies and time.monotonic() < end and not self.closed:
                self.cond.wait(0.1)
            return self.replies.pop(0) if self.replies else None


def authorization(chal, user, password, method, uri):
    if not chal:
        return ""
    if chal["scheme"] == "basic":
        import base64
        return "Authorization: Basic %s\r\n" % base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    md5 = lambda s: hashlib.md5(s.encode()).hexdigest()  # noqa: E731
    uri = uri.split("?")[0]
    ha1 = md5("%s:%s:%s" % (user, chal["realm"], password))
    ha2 = md5("%s:%s" % (method, uri))
    resp = md5("%s:%s:%s" % (ha1, chal["nonce"], ha2))
    return ('Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s"\r\n'
            % (user, chal["realm"], chal["nonce"], uri, resp))


def parse_challenge(h):
    v = h.get("www-authenticate", "")
    scheme = v.split(" ", 1)[0].lower()
    params = dict(re.findall(r'(\w+)="([^"]*)"', v))
    return {"scheme": scheme, "realm": params.get("realm", ""), "nonce": params.get("nonce", "")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("url")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--packets", type=int, default=100)
    ap.add_argument("--tone", type=int, default=400)
    ap.add_argument("--expect-tone", type=int, default=1000)
    ap.add_argument("--sent-file")
    ap.add_argument("--describe-only", type=int, default=0, metavar="STATUS",
                    help="only DESCRIBE (with the backchannel Require) and expect this status")
    a = ap.parse_args()
    m = re.match(r"rtsp://([^:/]+):(\d+)(/.*)?$", a.url)
    host, port = m.group(1), int(m.group(2))
    url = a.url
    c = Conn(host, port, 5)
    cseq = [0]

    def req(lines):
        text = lines % {"cseq": cseq[0]}
        cseq[0] += 1
        c.send(text.encode())
        return c.read_reply()

    st, h, body = req("DESCRIBE %s RTSP/1.0\r\nCSeq: %%(cseq)d\r\n%sAccept: application/sdp\r\n%s\r\n"
                      % (url, UA, REQUIRE))
    chal = None
    if st == 401:
        chal = parse_challenge(h)
        st, h, body = req("DESCRIBE %s RTSP/1.0\r\nCSeq: %%(cseq)d\r\n%s%sAccept: application/sdp\r\n%s\r\n"
                          % (url, UA, authorization(chal, a.user, a.password, "DESCRIBE", url), REQUIRE))
    if a.describe_only or st != 200:
        print("DESCRIBE status %d" % st)
        if a.describe_only:
            return 0 if st == a.describe_only else 1
        return 3 if st == 401 else 1
    media = []
    for sec in body.split("\nm=")[1:]:
        kind = sec.split(" ", 1)[0]
        ctrl = re.search(r"a=control:(\S+)", sec).group(1)
        media.append((kind, ctrl, "a=sendonly" in sec, sec))
    print("SDP media:", [(k, ctl, so) for k, ctl, so, _ in media])
    setup_auth = authorization(chal, a.user, a.password, "SETUP", url)
    session = None
    bc_channel = None
    for i, (kind, ctrl, sendonly, _) in enumerate(media):
        curl = ctrl if ctrl.startswith("rtsp://") else "%s/%s" % (url, ctrl)
        extra = REQUIRE if sendonly else ""
        sess = "Session: %s\r\n" % session if session else ""
        st, h, _ = req("SETUP %s RTSP/1.0\r\nCSeq: %%(cseq)d\r\n%s%sTransport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n"
                       "%s%s\r\n" % (curl, UA, extra, 2 * i, 2 * i + 1, setup_auth, sess))
        if st != 200:
            print("SETUP %s status %d" % (curl, st))
            return 1
        session = h["session"].split(";")[0]
        if sendonly:
            bc_channel = 2 * i
        elif kind == "audio":
            c.audio_ch = 2 * i
    if bc_channel is None:
        print("no backchannel medium")
        return 1
    c.send(("PLAY %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%sTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n%s%s\r\n"
            % (url, cseq[0], session, UA, REQUIRE, authorization(chal, a.user, a.password, "PLAY", url))).encode())
    cseq[0] += 1
    st, h, _ = c.read_reply()
    if st != 200:
        print("PLAY status %d" % st)
        return 1
    c.start_reader()
    # Talk: 20 ms of mu-law per packet.
    seq, ssrc, base = 0, random.getrandbits(32), random.getrandbits(32)
    sent = bytearray()
    phase = 0
    t0 = time.monotonic()
    for n in range(a.packets):
        pcm = []
        for _ in range(160):
            pcm.append(int(8000 * math.sin(2 * math.pi * a.tone * phase / 8000)))
            phase += 1
        payload = bytes(mulaw(s) for s in pcm)
        now = time.time()
        ts = (base + int(round(now * 16000))) & 0xFFFFFFFF
        rtp = struct.pack(">BBHII", 0x80, 0x80 | 0, seq & 0xFFFF, ts, ssrc) + payload
        c.send(struct.pack(">BBH", 0x24, bc_channel, len(rtp)) + rtp)
        sent += payload
        seq += 1
        if n % 50 == 0:
            rr = bytes([0x80, 0xC9, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00])
            c.send(struct.pack(">BBH", 0x24, 1, len(rr)) + rr)
        if n == a.packets // 2:
            c.send(("GET_PARAMETER %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%s%s\r\n"
                    % (url, cseq[0], session, UA, authorization(chal, a.user, a.password, "GET_PARAMETER", url))).encode())
            cseq[0] += 1
            r = c.wait_reply(5)
            if not r or r[0] != 200:
                print("GET_PARAMETER failed: %r" % (r,))
                return 1
        delay = t0 + (n + 1) * 0.02 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    with open(a.sent_file or os.devnull, "wb") as f:
        f.write(sent)
    c.send(("TEARDOWN %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%s%s%s\r\n"
            % (url, cseq[0], session, UA, REQUIRE, authorization(chal, a.user, a.password, "TEARDOWN", url))).encode())
    r = c.wait_reply(5)
    c.closed = True
    c.sock.close()
    print("packets per channel:", dict(sorted(c.frames.items())), "teardown:", r[0] if r else None)
    if not r or r[0] != 200:
        return 1
    if c.frames.get(0, 0) < 10 or c.frames.get(c.audio_ch, 0) < 10:
        print("too few media packets")
        return 1
    audio = [mulaw_decode(b) for b in c.payload.get(2, b"")[:8000]]
    hz = dominant_hz(audio, 8000) if audio else 0
    print("received tone ~%.0f Hz" % hz)
    if abs(hz - a.expect_tone) > a.expect_tone * 0.05:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
PYEOF

sections() {
    echo "channels h264 codecs concurrent auth vanish"
}

# check_mounts: for each line "mount codecs size min-frames" on stdin, that mount of the server at
# $BASE by ffprobe (codecs, picture) and ffmpeg (frames in 3 s).
check_mounts() {
    while read -r mount want size min; do
        got=$(probe "$BASE/$mount")
        [ "$got" = "$want" ] && ok "ffprobe /$mount: $got" || fail "ffprobe /$mount: got '$got', want '$want' $(tail -1 "$T/probe.err")"
        dim=$(timeout 20 ffprobe -v error -rtsp_transport tcp -select_streams v -show_entries stream=width,height,pix_fmt \
              -of csv=p=0 "$BASE/$mount" 2>/dev/null | head -1)
        if [ "$dim" = "$size" ]; then ok "picture /$mount: $dim"
        else fail "picture /$mount: got '$dim', want '$size'"; fi
        n=$(frames "$BASE/$mount" 3)
        if [ -n "$n" ] && [ "$n" -ge "$min" ]; then ok "ffmpeg /$mount: $n frames in 3 s"
        else fail "ffmpeg /$mount: '${n}' frames $(tail -1 "$T/ffmpeg.err")"; fi
    done
}

# Every mount, no authentication, in three sections with a server each (so that they run side by
# side): the channels, the H.264 mounts, the other codecs and the talk backchannel.
section_channels() {
    start channels --main-size 800x448 || exit 1
    BASE=rtsp://127.0.0.1:$PORT
    check_mounts <<'EOF'
    ch1/main h264,pcm_mulaw 800,448,yuv420p 65
    ch1/sub h264,pcm_mulaw 640,360,yuv420p 38
    ch2/main h264,pcm_mulaw 800,448,yuv420p 65
    ch2/sub h264,pcm_mulaw 640,360,yuv420p 38
EOF
    got=$(probe "$BASE/nosuch"); grep -q "404" "$T/probe.err" && ok "unknown mount: 404" || fail "unknown mount: '$got' $(cat "$T/probe.err")"
    stop "$PID_channels"; [ "$RC" = 0 ] && ok "channels server exits 0 on SIGTERM" || fail "channels server exit: $RC"
}

section_h264() {
    start h264 --main-size 800x448 || exit 1
    BASE=rtsp://127.0.0.1:$PORT
    check_mounts <<'EOF'
    h264 h264 640,360,yuv420p 65
    h264-pcmu h264,pcm_mulaw 640,360,yuv420p 65
    h264-pcma h264,pcm_alaw 640,360,yuv420p 65
EOF
    stop "$PID_h264"; [ "$RC" = 0 ] && ok "h264 server exits 0 on SIGTERM" || fail "h264 server exit: $RC"
}

section_codecs() {
    start plain --backchannel-file "$T/talk.raw" --main-size 800x448 || exit 1
    BASE=rtsp://127.0.0.1:$PORT
    check_mounts <<'EOF'
    mpeg4 mpeg4,pcm_mulaw 640,360,yuv420p 65
    mjpeg mjpeg,pcm_mulaw 640,360,yuvj420p 65
    g726 h264,adpcm_g726le 640,360,yuv420p 65
    g726-long h264,adpcm_g726le 640,360,yuv420p 65
    backchannel h264,pcm_mulaw 640,360,yuv420p 65
EOF
    # G.726 in 20 ms packets (80 bytes) like G.711, and whole 256 ms ones on the long mount.
    while read -r mount want; do
        got=$(timeout 20 ffprobe -v error -rtsp_transport tcp -select_streams a -show_entries packet=size \
              -read_intervals %+#5 -of csv=p=0 "$BASE/$mount" 2>/dev/null | sort -u | tr '\n' ' ')
        [ "$got" = "$want " ] && ok "audio packets of /$mount: $want bytes" \
            || fail "audio packets of /$mount: '$got', want $want bytes"
    done <<'EOF'
    g726 80
    g726-long 1024
EOF

    # The audio is the known tone; the backchannel gets exactly the talk bytes sent (raw G.711 mu-law).
    if timeout 60 "$PY" "$T/talk_check.py" "$BASE/backchannel" --sent-file "$T/sent.raw" --expect-tone 1000 >"$T/talk.log" 2>&1 \
       && same_file "$T/sent.raw" "$T/talk.raw"; then
        ok "backchannel: $(stat -c %s "$T/talk.raw") bytes written as sent; $(grep -h 'tone' "$T/talk.log")"
    else
        fail "backchannel: $(cat "$T/talk.log")"
    fi
    timeout 20 "$PY" "$T/talk_check.py" "$BASE/h264" --describe-only 551 >"$T/talk.log" 2>&1 \
        && ok "backchannel Require on a mount without one: 551" || fail "Require on /h264: $(cat "$T/talk.log")"
    stop "$PID_plain"; [ "$RC" = 0 ] && ok "server exits 0 on SIGTERM" || fail "server exit: $RC"
}

section_concurrent() {
    # --- 16 concurrent plays of /h264 for 10 s -----------------------------------------------------
    start many || exit 1
    CLIENTS=()
    for i in $(seq 16); do
        ( timeout 40 ffmpeg -nostdin -v error -rtsp_transport tcp -i "rtsp://127.0.0.1:$PORT/h264" -t 10 -f null - \
            -progress "$T/p$i" >"$T/c$i.err" 2>&1; echo $? >"$T/c$i.rc" ) &
        CLIENTS+=($!)
    done
    wait "${CLIENTS[@]}"
    good=0
    for i in $(seq 16); do
        n=$(awk -F= '/^frame=/{f=$2} END{print f}' "$T/p$i" 2>/dev/null)
        [ "$(cat "$T/c$i.rc" 2>/dev/null)" = 0 ] && [ -n "$n" ] && [ "$n" -ge 240 ] && good=$((good + 1)) \
            || echo "  client $i: rc $(cat "$T/c$i.rc" 2>/dev/null) frames '$n' $(tail -1 "$T/c$i.err")"
    done
    [ "$good" = 16 ] && ok "16 concurrent plays of /h264: all 10 s with >= 240 frames" || fail "16 concurrent plays: $good of 16"
    stop "$PID_many"; [ "$RC" = 0 ] && ok "server of 16 plays exits 0 on SIGTERM" || fail "server of 16 plays exit: $RC"

    # --- the first plays of a fresh server, every mount at once ---------------------------------------
    # Each mount's first streaming threads meet the Python bindings' first use of their types together.
    start fresh || exit 1
    FIRST=(/ch1/main /ch1/sub /ch2/main /ch2/sub /h264 /h264-stap /h264-pcmu /h264-pcma /mpeg4 /mjpeg /g726 /g726-long /record)
    CLIENTS=()
    for i in "${!FIRST[@]}"; do
        ( timeout 40 ffmpeg -nostdin -v error -rtsp_transport tcp -i "rtsp://127.0.0.1:$PORT${FIRST[$i]}" -t 3 \
            -f null - -progress "$T/f$i" >"$T/fc$i.err" 2>&1; echo $? >"$T/fc$i.rc" ) &
        CLIENTS+=($!)
    done
    wait "${CLIENTS[@]}"
    good=0
    for i in "${!FIRST[@]}"; do
        n=$(awk -F= '/^frame=/{f=$2} END{print f}' "$T/f$i" 2>/dev/null)
        [ "$(cat "$T/fc$i.rc" 2>/dev/null)" = 0 ] && [ -n "$n" ] && [ "$n" -gt 0 ] && good=$((good + 1)) \
            || echo "  ${FIRST[$i]}: rc $(cat "$T/fc$i.rc" 2>/dev/null) frames '$n' $(tail -1 "$T/fc$i.err")"
    done
    [ "$good" = "${#FIRST[@]}" ] && ok "first plays of every mount at once: all played" \
        || fail "first plays at once: $good of ${#FIRST[@]}"
    stop "$PID_fresh"; [ "$RC" = 0 ] && ok "fresh server exits 0 on SIGTERM" || fail "fresh server exit: $RC"

    # SIGTERM while a client plays: exits 0 promptly.
    start busy || exit 1
    ( timeout 30 ffmpeg -nostdin -v error -rtsp_transport tcp -i "rtsp://127.0.0.1:$PORT/ch1/main" -t 20 \
        -f null - -progress "$T/busy.progress" >/dev/null 2>&1 ) &
    FF=$!
    # The play is under way once its first frame is counted.
    for _ in $(seq 200); do grep -q '^frame=[1-9]' "$T/busy.progress" 2>/dev/null && break; sleep 0.1; done
    stop "$PID_busy"
    [ "$RC" = 0 ] && ok "SIGTERM during play: exit 0" || fail "SIGTERM during play: $RC"
    for _ in $(seq 100); do kill -0 "$FF" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$FF" 2>/dev/null && { fail "client still running after the server stopped"; kill "$FF"; } || ok "client ended after the server stopped"
    wait "$FF" 2>/dev/null

}

section_auth() {
    # --- authentication ------------------------------------------------------------------------------
    for scheme in basic digest; do
        start "auth_$scheme" --auth "$scheme" --user camuser --password 'se cret' --backchannel-file "$T/talk_$scheme.raw" || exit 1
        U="rtsp://camuser:se%20cret@127.0.0.1:$PORT"
        got=$(probe "$U/ch1/main")
        [ "$got" = "h264,pcm_mulaw" ] && ok "$scheme right password: $got" || fail "$scheme right password: '$got' $(cat "$T/probe.err")"
        n=$(frames "$U/h264" 3)
        [ -n "$n" ] && [ "$n" -ge 60 ] && ok "$scheme ffmpeg: $n frames" || fail "$scheme ffmpeg: '$n' $(tail -1 "$T/ffmpeg.err")"
        for bad in "rtsp://camuser:wrong@127.0.0.1:$PORT" "rtsp://127.0.0.1:$PORT"; do
            got=$(probe "$bad/ch1/main")
            [ -z "$got" ] && grep -q 401 "$T/probe.err" && ok "$scheme refused ${bad%%@*}: 401" \
                || fail "$scheme ${bad%%@*}: '$got' $(cat "$T/probe.err")"
        done
        if timeout 60 "$PY" "$T/talk_check.py" "rtsp://127.0.0.1:$PORT/backchannel" --user camuser --password 'se cret' \
                --packets 50 --sent-file "$T/sent_$scheme.raw" >"$T/talk.log" 2>&1 \
           && same_file "$T/sent_$scheme.raw" "$T/talk_$scheme.raw"; then
            ok "$scheme backchannel session (one SETUP Authorization for the session URL)"
        else
            fail "$scheme backchannel session: $(cat "$T/talk.log")"
        fi
        timeout 20 "$PY" "$T/talk_check.py" "rtsp://127.0.0.1:$PORT/backchannel" --user camuser --password wrong \
            --describe-only 401 >"$T/talk.log" 2>&1 && ok "$scheme wrong password twice: 401" || fail "$scheme wrong password: $(cat "$T/talk.log")"
        eval "pid=\$PID_auth_$scheme"
        stop "$pid"; [ "$RC" = 0 ] && ok "$scheme server exits 0 on SIGTERM" || fail "$scheme server exit: $RC"
    done
    # Challenge forms the server asks and checks itself (qop, nc and cnonce too), with ffmpeg's answers.
    for form in qop-first sha256-md5; do
        name="form_${form//-/_}"
        start "$name" --auth digest --challenge "$form" --user camuser --password 'se cret' || exit 1
        got=$(probe "rtsp://camuser:se%20cret@127.0.0.1:$PORT/h264")
        [ "$got" = "h264" ] && ok "$form right password: $got" || fail "$form right password: '$got' $(cat "$T/probe.err")"
        got=$(probe "rtsp://camuser:wrong@127.0.0.1:$PORT/h264")
        [ -z "$got" ] && grep -q 401 "$T/probe.err" && ok "$form wrong password: 401" \
            || fail "$form wrong password: '$got' $(cat "$T/probe.err")"
        grep -q '"result": "response"' "$T/$name.jsonl" && ok "$form: the wrong answer was checked and refused" \
            || fail "$form: no refused answer in the log"
        eval "pid=\$PID_$name"
        stop "$pid"; [ "$RC" = 0 ] && ok "$form server exits 0 on SIGTERM" || fail "$form server exit: $RC"
    done

}

section_vanish() {
    # --- going away mid-stream -----------------------------------------------------------------------
    start vanish --vanish-after 3 || exit 1
    t0=$(date +%s%N)
    timeout 30 ffmpeg -nostdin -v error -rtsp_transport tcp -i "rtsp://127.0.0.1:$PORT/h264" -t 15 -f null - >/dev/null 2>&1
    ms=$(( ($(date +%s%N) - t0) / 1000000 ))
    [ "$ms" -lt 8000 ] && ok "vanish: the play ended after $ms ms" || fail "vanish: the play lasted $ms ms"
    grep -q '^VANISHED' "$T/vanish.out" && ok "vanish: VANISHED printed" || fail "vanish: no VANISHED line"
    got=$(probe "rtsp://127.0.0.1:$PORT/h264")
    grep -q "refused" "$T/probe.err" && ok "vanish: connections refused" || fail "vanish: '$got' $(cat "$T/probe.err")"
    stop "$PID_vanish"; [ "$RC" = 0 ] && ok "vanished server exits 0 on SIGTERM" || fail "vanished server exit: $RC"

}

# One section (the test run runs them side by side), or all of them.
for section in ${1:-$(sections)}; do
    case " $(sections) " in *" $section "*) ;; *) echo "unknown section: $section"; exit 2 ;; esac
    "section_$section"
done

# No server raised in its streaming or client threads (a raise there fails a play silently).
raised=$(grep -l '^Traceback' "$T"/*.err 2>/dev/null)
[ -z "$raised" ] && ok "no server printed a traceback" || fail "tracebacks in: $raised $(cat $raised | head -20)"

echo "passed $PASSES, failed $FAILS"
[ "$FAILS" = 0 ]

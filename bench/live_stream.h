#pragma once
// A live H.264 stream for the play benchmarks: a clip made once by ffmpeg and
// sent in real time (one frame every 40 ms) over loopback by scripted RTSP
// servers running in a child process, so that their sending costs neither the
// library nor the ffmpeg clients it is compared with. One server serves the
// library, the other the ffmpeg clients (which ask OPTIONS first).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ZROnvif.h"
#include "tests/support/ffmpeg_clients.h"
#include "tests/support/rtp_packetize.h"
#include "tests/support/scripted_rtsp_server.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace livebench {

using zrtest::Bytes;
using zrtest::RtspReply;
using zrtest::RtspStep;

inline int ClipSeconds(int fallback) {
  const char* s = getenv("ZR_BENCH_SECONDS");
  int v = s ? atoi(s) : 0;
  return v > 0 ? v : fallback;
}

constexpr int kFps = 25;

// An H.264 clip of `size` (4 Mbit/s, a key frame every second) as interleaved RTP, one chunk per frame; empty when ffmpeg failed.
inline std::vector<std::string> MakeClip(int seconds, const std::string& size) {
  std::string raw = "/tmp/zr-live-clip-" + std::to_string(getpid()) + ".h264";
  std::string cmd = std::string(zrtest::kFfmpegPath) + " -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -t " +
                    std::to_string(seconds) +
                    " -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -b:v 4M -maxrate 4M "
                    "-bufsize 4M -x264-params repeat-headers=1 -f h264 '" + raw + "'";
  std::vector<std::string> chunks;
  if (std::system(cmd.c_str()) != 0) return chunks;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, raw.c_str(), nullptr, nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    uint16_t seq = 0;
    uint32_t n = 0;
    while (av_read_frame(in, pkt) >= 0) {
      Bytes b;
      auto nals = zrtest::SplitAnnexB(pkt->data, static_cast<size_t>(pkt->size));
      for (const zrtest::RtpPayload& p : zrtest::PacketizeH264(nals))
        zrtest::Interleave(b, 0, zrtest::RtpPacket(96, seq++, 3600 * n, p.marker, p.bytes));
      chunks.emplace_back(b.begin(), b.end());
      ++n;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
  }
  unlink(raw.c_str());
  return chunks;
}

inline const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bench\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
    "a=control:trackID=0\r\n";

// What the library asks (DESCRIBE, SETUP, PLAY) and what ffmpeg asks
// (OPTIONS first); then the clip in real time. The library's connection is
// then held (frames still queued stay pullable), ffmpeg's closed (it ends).
inline zrtest::RtspScript Script(const std::vector<std::string>& clip, bool options_first) {
  zrtest::RtspScript s;
  if (options_first)
    s.push_back(RtspStep::Reply("OPTIONS", RtspReply(200, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n")));
  const std::string base = "Content-Base: rtsp://127.0.0.1/live/\r\nContent-Type: application/sdp\r\n";
  s.push_back(RtspStep::Reply("DESCRIBE", RtspReply(200, base, kSdp)));
  s.push_back(RtspStep::Reply("SETUP", RtspReply(200, "Session: 1;timeout=60\r\n"
                                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")));
  s.push_back(RtspStep::Reply("PLAY", RtspReply(200, "Session: 1\r\n")));
  s.push_back(RtspStep::Stream(clip, 1000 / kFps, 1));
  s.push_back(options_first ? RtspStep::Close() : RtspStep::Hold());
  return s;
}

// The benchmark's clip, made once per length and size, or null with the
// benchmark skipped (no ffmpeg, or it could not make the clip).
inline const std::vector<std::string>* ClipOrSkip(benchmark::State& state, int seconds,
                                                  const std::string& size) {
  if (access(zrtest::kFfmpegPath, X_OK) != 0) {
    state.SkipWithError("/usr/bin/ffmpeg is absent");
    return nullptr;
  }
  static std::map<std::string, std::vector<std::string>> made;
  std::vector<std::string>& clip = made[size + "/" + std::to_string(seconds)];
  if (clip.empty()) clip = MakeClip(seconds, size);
  if (clip.empty()) {
    state.SkipWithError(("ffmpeg could not make the " + size + " H.264 clip").c_str());
    return nullptr;
  }
  return &clip;
}

// The application callback of the play benchmarks: events are not measured.
inline void IgnoreEvents(void*, ZRHandle, int, int, int, const void*, int) {}

// The two servers in a child process; their ports come back through a pipe.
struct Servers {
  pid_t pid = -1;
  int library_port = 0;
  int ffmpeg_port = 0;
  std::string LibraryUrl() const { return "rtsp://127.0.0.1:" + std::to_string(library_port) + "/live"; }
  std::string FfmpegUrl() const { return "rtsp://127.0.0.1:" + std::to_string(ffmpeg_port) + "/live"; }
};

inline Servers StartServers(const std::vector<std::string>& clip) {
  Servers out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    zrtest::ScriptedRtspServer lib(Script(clip, false));
    zrtest::ScriptedRtspServer ff(Script(clip, true));
    int ports[2] = {lib.port(), ff.port()};
    if (write(fds[1], ports, sizeof ports) != sizeof ports) _exit(1);
    close(fds[1]);
    pause();  // until the parent ends it
    _exit(0);
  }
  close(fds[1]);
  int ports[2] = {0, 0};
  if (pid > 0 && read(fds[0], ports, sizeof ports) == sizeof ports) {
    out.pid = pid;
    out.library_port = ports[0];
    out.ffmpeg_port = ports[1];
  } else if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return out;
}

// The servers started, or the benchmark ended with an error and false.
inline bool StartServersOrSkip(benchmark::State& state, const std::vector<std::string>& clip, Servers* out) {
  *out = StartServers(clip);
  if (out->pid > 0) return true;
  state.SkipWithError("the RTSP servers did not start");
  return false;
}

inline void StopServers(Servers* s) {
  if (s->pid <= 0) return;
  kill(s->pid, SIGKILL);
  waitpid(s->pid, nullptr, 0);
  s->pid = -1;
}

}  // namespace livebench

// Recordings from a scripted camera whose stream is known byte for byte: an
// MPEG-4 stream whose configuration comes only in the SDP, one started between
// key frames, one whose writes fail, and a stream without video; and long
// sound payloads handed over in blocks.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "tests/integration/clientmgr_events.h"
#include "tests/support/ffprobe.h"
#include "tests/support/media_packets.h"
#include "tests/support/rtp_packetize.h"
#include "tests/support/scripted_rtsp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;
using zrtest::Bytes;
using zrtest::RtspReply;
using zrtest::RtspStep;

using zrtest::Shell;

using zrtest::IntField;

std::string Hex(const Bytes& b) {
  std::string out;
  char two[3];
  for (uint8_t v : b) {
    snprintf(two, sizeof two, "%02x", v);
    out += two;
  }
  return out;
}

// Intra-only MPEG-4 frames from ffmpeg, headers in the first frame only; the
// configuration (everything before
// the first VOP) is cut from the first frame and returned apart.
bool Mpeg4Clip(const std::string& dir, int frames, std::vector<Bytes>* out, Bytes* config) {
  std::string raw = dir + "/clip.m4v";
  std::string cmd = "/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
                    std::to_string(frames) + " -c:v mpeg4 -g 1 -strict very -f m4v '" + raw + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  if (!zrtest::ReadPackets(raw, out)) return false;
  Bytes& first = out->front();
  for (size_t i = 0; i + 3 < first.size(); ++i) {
    if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && first[i + 3] == 0xb6) {
      config->assign(first.begin(), first.begin() + static_cast<long>(i));
      first.erase(first.begin(), first.begin() + static_cast<long>(i));
      return !config->empty();
    }
  }
  return false;
}

// H.264 access units from ffmpeg (baseline, no B-frames), a key frame every
// `gop` frames with the parameter sets in front of it, as cameras send them.
bool H264Clip(const std::string& dir, int frames, int gop, std::vector<Bytes>* out,
              const char* size = "320x240") {
  std::string raw = dir + "/clip.h264";
  std::string cmd = "/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::string(size) +
                    ":rate=25 -frames:v " +
                    std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -tune zerolatency"
                    " -g " + std::to_string(gop) + " -x264-params repeat-headers=1:scenecut=0 -f h264 '" + raw + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  if (!zrtest::ReadPackets(raw, out)) return false;
  return static_cast<int>(out->size()) == frames;
}

// One interleaved chunk of RTP packets per access unit.
std::vector<std::string> H264Chunks(const std::vector<Bytes>& units) {
  std::vector<std::string> chunks;
  uint16_t seq = 0;
  for (size_t n = 0; n < units.size(); ++n) {
    Bytes bytes;
    for (const zrtest::RtpPayload& p : zrtest::PacketizeH264(zrtest::SplitAnnexB(units[n].data(), units[n].size())))
      zrtest::Interleave(bytes, 0, zrtest::RtpPacket(96, seq++, static_cast<uint32_t>(3600 * n), p.marker, p.bytes));
    chunks.emplace_back(bytes.begin(), bytes.end());
  }
  return chunks;
}

// G.711 mu-law packets of `bytes` payload bytes each, one chunk each.
std::vector<std::string> PcmuChunks(int packets, int bytes) {
  std::vector<std::string> chunks;
  for (int n = 0; n < packets; ++n) {
    Bytes packet;
    Bytes payload(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) payload[i] = static_cast<uint8_t>(n * 7 + i);
    zrtest::Interleave(packet, 0,
                       zrtest::RtpPacket(0, static_cast<uint16_t>(n), static_cast<uint32_t>(bytes * n), false, payload));
    chunks.emplace_back(packet.begin(), packet.end());
  }
  return chunks;
}

const char kPcmuMedia[] = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=0\r\n";
const char kH264Media[] = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";

std::string Sdp(const std::string& media) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n" + media;
}

std::string SetupReply(int index) {
  return RtspReply(200, "Session: 12345678;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
                            std::to_string(2 * index) + "-" + std::to_string(2 * index + 1) + "\r\n");
}

zrtest::RtspScript PlayScript(const std::string& sdp, int media, std::vector<std::string> chunks) {
  zrtest::RtspScript s{RtspStep::Reply("DESCRIBE", RtspReply(200, "Content-Type: application/sdp\r\n", sdp))};
  for (int i = 0; i < media; ++i) s.push_back(RtspStep::Reply("SETUP", SetupReply(i)));
  s.push_back(RtspStep::Reply("PLAY", RtspReply(200, "Session: 12345678\r\n")));
  s.push_back(RtspStep::Stream(std::move(chunks), 40, 1));
  s.push_back(RtspStep::Hold());
  return s;
}

class ClientmgrRecord : public zrtest::ClientmgrTest {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpegTools()) << "ffmpeg and ffprobe are absent";
    ClientmgrTest::SetUp();
    MakeDir("clientmgr_record");
  }
  // Each play of a test needs a player of its own (`player`): events are told apart by it.
  play_session* Connect(const std::string& url, int* player = nullptr) {
    if (!player) player = &player_;
    play_session* s = ONVIF_EASY_StartPlayUrl(url.c_str(), "", "admin", "admin", 0, 0, player);
    zrtest::PlayEvent e{};
    if (!s || !events_.WaitFor(reinterpret_cast<ZRHandle>(player), 10000, &e) || e.status != 0) {
      ADD_FAILURE() << "the play did not connect";
      ONVIF_EASY_StopPlay(s);
      return nullptr;
    }
    return s;
  }
  // Pulls like a player for `ms`, or until `want` pictures came (0: no such end).
  int PullVideo(play_session* s, int ms, int want = 0) {
    int pictures = 0;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end && (want == 0 || pictures < want)) {
      VideoFrameInfo v{};
      AudioFrameInfo a{};
      int rv = ONVIF_EASY_GetVideoFrame(s, &v);
      int ra = ONVIF_EASY_GetAudioFrame(s, &a);
      if (rv == 0) ++pictures;
      // The pause paces an empty pull, as a player's would; not a wait for anything.
      if (rv != 0 && ra != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pictures;
  }
  int player_ = 0;
};

TEST_F(ClientmgrRecord, Mpeg4RecordingStartsWithTheSdpConfiguration) {
  std::vector<Bytes> frames;
  Bytes config;
  ASSERT_TRUE(Mpeg4Clip(dir_, 100, &frames, &config));
  std::vector<std::string> chunks;
  for (size_t n = 0; n < frames.size(); ++n) {
    Bytes bytes;
    uint16_t seq = 0;
    for (const zrtest::RtpPayload& p : zrtest::PacketizeMp4v(frames[n]))
      zrtest::Interleave(bytes, 0, zrtest::RtpPacket(96, seq++, static_cast<uint32_t>(3600 * n), p.marker, p.bytes));
    chunks.emplace_back(bytes.begin(), bytes.end());
  }
  std::string sdp = Sdp("m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1;config=" +
                        Hex(config) + "\r\na=control:trackID=0\r\n");
  zrtest::ScriptedRtspServer server(PlayScript(sdp, 1, chunks));
  ASSERT_TRUE(server.ok());
  play_session* s = Connect(server.url());
  ASSERT_NE(s, nullptr);
  EXPECT_GT(PullVideo(s, 10000, 6), 5);  // the frame that carried the configuration is gone
  std::string path = dir_ + "/mpeg4.avi";
  ASSERT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), 0);
  EXPECT_EQ(PullVideo(s, 10000, 25), 25);  // each one pulled while recording is in the file
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), 0);
  ONVIF_EASY_StopPlay(s);
  server.Stop();

  std::string v = zrtest::ProbeStream(path, "v",
                                      "codec_name,codec_tag_string,width,height,nb_read_frames,nb_read_packets",
                                      "-count_frames -count_packets");
  EXPECT_NE(v.find("codec_name=mpeg4"), std::string::npos) << v;
  EXPECT_NE(v.find("codec_tag_string=DX50"), std::string::npos) << v;
  EXPECT_NE(v.find("width=320"), std::string::npos) << v;
  EXPECT_NE(v.find("height=240"), std::string::npos) << v;
  int packets = IntField(v, "nb_read_packets");
  EXPECT_GE(packets, 20) << v;
  EXPECT_EQ(IntField(v, "nb_read_frames"), packets) << v;
  // The first frame in the file begins with the configuration.
  std::string dump = Shell(zrtest::FfprobeCommand("-select_streams v -read_intervals %+#1 -show_packets "
                                                  "-show_data -of default=noprint_wrappers=1", path) +
                           " | grep -m1 '^00000000:'");
  std::string first_bytes;
  for (size_t i = 10; i < dump.size() && i < 49; ++i)
    if (dump[i] != ' ') first_bytes += dump[i];
  EXPECT_EQ(first_bytes, Hex(config).substr(0, 32)) << dump;
}

// A recording started between key frames begins at the next key frame: every
// frame in the file decodes.
TEST_F(ClientmgrRecord, RecordingStartedBetweenKeyFramesBeginsAtTheNextOne) {
  std::vector<Bytes> units;
  ASSERT_TRUE(H264Clip(dir_, 75, 25, &units));
  zrtest::ScriptedRtspServer server(PlayScript(Sdp(kH264Media), 1, H264Chunks(units)));
  ASSERT_TRUE(server.ok());
  play_session* s = Connect(server.url());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(PullVideo(s, 10000, 7), 7);  // well inside the first group of pictures
  std::string path = dir_ + "/midgop.avi";
  ASSERT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), 0);
  EXPECT_EQ(PullVideo(s, 10000, 50), 50);  // past the key frames of frames 25 and 50
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), 0);
  ONVIF_EASY_StopPlay(s);
  server.Stop();

  std::string v = zrtest::ProbeStream(path, "v", "nb_read_frames,nb_read_packets", "-count_frames -count_packets");
  int packets = IntField(v, "nb_read_packets");
  EXPECT_GE(packets, 25) << v;
  EXPECT_LE(packets, 33) << "frames before the key frame were written: " << v;
  EXPECT_EQ(IntField(v, "nb_read_frames"), packets) << v;
  std::string first = Shell(zrtest::FfprobeCommand("-select_streams v -read_intervals %+#1 -show_entries "
                                                   "packet=flags -of csv=p=0", path));
  EXPECT_EQ(first.substr(0, 1), "K") << first;
  // The decoder has nothing to say about any frame.
  std::string errors = Shell("/usr/bin/ffmpeg -v error -i '" + path + "' -f null - 2>&1 | head -3");
  EXPECT_EQ(errors, "") << errors;
}

// A write that fails (here: the process's file-size limit, EFBIG) ends the
// recording; the failure is handed on once with the path, and the next stop
// answers it instead of "none ran".
TEST_F(ClientmgrRecord, AFailedWriteEndsTheRecordingAndIsTold) {
  std::vector<Bytes> units;
  // Key frames only, some 12 KiB each: what was written reaches the file
  // (with the first frame, then at least once a second) and so meets the
  // limit well within the clip.
  ASSERT_TRUE(H264Clip(dir_, 60, 1, &units, "640x480"));
  constexpr rlim_t kLimit = 48 * 1024;
  zrtest::ScriptedRtspServer server(PlayScript(Sdp(kH264Media), 1, H264Chunks(units)));
  ASSERT_TRUE(server.ok());
  play_session* s = Connect(server.url());
  ASSERT_NE(s, nullptr);
  ASSERT_GE(PullVideo(s, 10000, 1), 1);
  std::string path = dir_ + "/limit.avi";
  std::string told;
  EXPECT_EQ(ONVIF_EASY_TakeRecordFailure(s, &told), 0);
  ASSERT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), 0);
  {
    // Only this recording grows a file while the limit holds.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = kLimit;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto end = Clock::now() + std::chrono::seconds(10);
    bool failed = false;
    while (!failed && Clock::now() < end) {
      PullVideo(s, 50);
      failed = ONVIF_EASY_TakeRecordFailure(s, &told) == 1;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(failed) << "no failure was told";
  }
  EXPECT_EQ(told, path);
  EXPECT_EQ(ONVIF_EASY_TakeRecordFailure(s, &told), 0) << "told once";
  EXPECT_EQ(ONVIF_EASY_IsRecording(s), 0) << "no recording runs any more";
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), ZR_RECORD_ENDED_ON_FAILURE);
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), -1) << "answered once; then none runs";
  // A new recording starts clean and ends as usual.
  std::string again = dir_ + "/again.avi";
  ASSERT_EQ(ONVIF_EASY_StartRecord(s, 25, again.c_str()), 0);
  EXPECT_GE(PullVideo(s, 10000, 3), 3);
  EXPECT_EQ(ONVIF_EASY_StopRecord(s), 0);
  ONVIF_EASY_StopPlay(s);
  server.Stop();
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << "what was written before the failure stays";
  EXPECT_LE(static_cast<rlim_t>(st.st_size), kLimit);
}

// A payload that decodes to more than a pull hands over (375 ms of G.711:
// 6000 bytes of PCM) comes in blocks of at most 2048 bytes, in order, none lost.
TEST_F(ClientmgrRecord, LongSoundPayloadsComeInBlocks) {
  constexpr int kPackets = 10, kPayload = 3000;
  // The sound starts once the play is connected: the track's sound is taken
  // only from then on (what came before its audio was turned on is dropped).
  // Until then a receiver report (no sound) is the first media bytes that an
  // opening waits for.
  std::atomic<bool> connected{false};
  zrtest::RtspScript script = PlayScript(Sdp(kPcmuMedia), 1, PcmuChunks(kPackets, kPayload));
  Bytes report;
  zrtest::Interleave(report, 1, Bytes{0x80, 0xc9, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78});
  script.insert(script.end() - 2, {RtspStep::Send(std::string(report.begin(), report.end())),
                                   RtspStep::Gate([&] { return connected.load(); }, 15000)});
  zrtest::ScriptedRtspServer server(script);
  ASSERT_TRUE(server.ok());
  play_session* s = Connect(server.url());
  ASSERT_NE(s, nullptr);
  connected.store(true);
  std::vector<int> blocks;
  int total = 0;
  auto end = Clock::now() + std::chrono::seconds(10);
  while (total < kPackets * kPayload * 2 && Clock::now() < end) {
    AudioFrameInfo a{};
    if (ONVIF_EASY_GetAudioFrame(s, &a) == 0) {
      blocks.push_back(a.bytes);
      total += a.bytes;
      EXPECT_EQ(a.sample_rate, 8000);
      EXPECT_EQ(a.channels, 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a player's pace
    }
  }
  ONVIF_EASY_StopPlay(s);
  server.Stop();
  EXPECT_EQ(total, kPackets * kPayload * 2);
  std::vector<int> want;
  for (int n = 0; n < kPackets; ++n) want.insert(want.end(), {2048, 2048, 6000 - 4096});
  EXPECT_EQ(blocks, want);
}

TEST_F(ClientmgrRecord, StreamWithoutVideoRefusesToRecord) {
  zrtest::ScriptedRtspServer server(PlayScript(Sdp(kPcmuMedia), 1, PcmuChunks(50, 160)));
  ASSERT_TRUE(server.ok());
  play_session* s = Connect(server.url());
  ASSERT_NE(s, nullptr);
  std::string path = dir_ + "/audio.avi";
  EXPECT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), -1);
  EXPECT_EQ(ONVIF_EASY_IsRecording(s), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file is left behind";
  VideoFrameInfo v{};
  EXPECT_EQ(ONVIF_EASY_GetVideoFrame(s, &v), -5);
  ONVIF_EASY_StopPlay(s);
  server.Stop();
}

// A recording that ends before a single frame was written (the camera sent
// nothing that decodes) leaves no empty file behind, however it ends.
TEST_F(ClientmgrRecord, RecordingWithoutAFrameLeavesNoFile) {
  Bytes aud;
  zrtest::Interleave(aud, 0, zrtest::RtpPacket(96, 0, 0, true, Bytes{0x09, 0xf0}));
  std::string sdp = Sdp("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n");
  const char* ends[] = {"StopRecord", "StopPlay"};
  int players[2] = {};
  for (int i = 0; i < 2; ++i) {
    const char* end = ends[i];
    SCOPED_TRACE(end);
    zrtest::ScriptedRtspServer server(PlayScript(sdp, 1, {std::string(aud.begin(), aud.end())}));
    ASSERT_TRUE(server.ok());
    play_session* s = Connect(server.url(), &players[i]);
    ASSERT_NE(s, nullptr);
    std::string path = dir_ + "/empty_" + end + ".avi";
    ASSERT_EQ(ONVIF_EASY_StartRecord(s, 25, path.c_str()), 0);
    EXPECT_EQ(PullVideo(s, 300), 0);  // a while of pulling: nothing that decodes comes
    if (std::string(end) == "StopRecord") {
      EXPECT_EQ(ONVIF_EASY_StopRecord(s), ZR_RECORD_NOTHING_RECORDED);
      EXPECT_EQ(ONVIF_EASY_StopRecord(s), -1) << "none runs any more";
    }
    ONVIF_EASY_StopPlay(s);
    server.Stop();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "an empty recording was left behind";
  }
}

}  // namespace

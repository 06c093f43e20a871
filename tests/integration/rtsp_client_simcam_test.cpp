// The RTSP client against the simulated camera's GStreamer RTSP server: a
// real peer's replies, RTP and authentication.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs tools/simcam/rtsp_server.py until destroyed; port() is 0 when it did
// not get ready within 30 s.
class SimRtspServer {
public:
  explicit SimRtspServer(const std::vector<std::string>& extra) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::string script = std::string(ZR_SOURCE_DIR) + "/tools/simcam/rtsp_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, "--host", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    auto end = Clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && Clock::now() < end && line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out[0], &c, 1) != 1) break;
      line += c;
    }
    close(out[0]);
    unsigned port = 0;
    if (sscanf(line.c_str(), "READY %*s %u", &port) == 1) port_ = static_cast<int>(port);
  }
  ~SimRtspServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto end = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

bool HavePeer() {
  return access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' "
                     ">/dev/null 2>&1") == 0;
}

int DecodedPictures(rtsp_client* c, int want, int ms) {
  rtsp_media* media = c->media;
  if (!media || !media->video_track || !media->video_track->video_decoder) return -1;
  vdec_ctx* dec = media->video_track->video_decoder;
  int pictures = 0;
  auto start = Clock::now();
  while (pictures < want && Clock::now() - start < std::chrono::milliseconds(ms)) {
    uint32_t pts = 0;
    uint8_t* data = nullptr;
    int len = media->ops->get_video(media, &pts, &data);
    if (len <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    VideoFrameInfo info{};
    if (video_decoder_decode_frame(dec, data, len, pts, &info) == 1 && info.width == 320 &&
        info.height == 240)
      ++pictures;
    media->ops->pop_video(media);
  }
  return pictures;
}

class RtspClientSimcam : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HavePeer()) GTEST_SKIP() << "/usr/bin/python3 with GStreamer's RTSP server (gi) is absent";
  }
};

TEST_F(RtspClientSimcam, H264MountPlaysAndDecodes) {
  SimRtspServer server({"--test-size", "320x240"});
  ASSERT_GT(server.port(), 0) << "the simulated camera did not get ready";
  rtsp_client* c = rtsp_client_new(server.url("/h264").c_str(), "admin", "admin", 0, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(rtsp_open_session(c, ""), 0);
  EXPECT_EQ(c->video_kind, vdec_kind_h264);
  EXPECT_GE(DecodedPictures(c, 25, 10000), 25);
  auto start = Clock::now();
  rtsp_client_stop(c);
  EXPECT_EQ(rtsp_client_teardown(c), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  rtsp_client_free(c);
}

TEST_F(RtspClientSimcam, DigestAuthenticationRightAndWrongPassword) {
  SimRtspServer server({"--test-size", "320x240", "--auth", "digest", "--user", "admin", "--password", "s3cret"});
  ASSERT_GT(server.port(), 0) << "the simulated camera did not get ready";
  struct Case {
    const char* password;
    int result;
  } cases[] = {{"s3cret", 0}, {"wrong", -6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.password);
    rtsp_client* c = rtsp_client_new(server.url("/h264").c_str(), "admin", k.password, 0, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rtsp_open_session(c, ""), k.result);
    if (k.result == 0) {
      EXPECT_GE(DecodedPictures(c, 5, 10000), 5);
    }
    rtsp_client_teardown(c);
    rtsp_client_free(c);
  }
}

}  // namespace

// A play's stop as the application's callback sees it: ZR_EV_PLAY_STOPPING
// comes once for every ZRCliStopPlay of a play handle, whatever became of the
// play, and nothing of the play follows it (a snapshot asked just before the
// stop, sound and a recording running at the stop included). The test holds
// no reference to the library's event queue: when a play was its last user,
// the stop's event must still come.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/needs.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_test_window.h"

namespace {

// Every event in the order the callback got them.
class Recorder {
public:
  struct Event {
    ZRHandle handle;
    int code;
    int status;
  };
  static void Callback(void* user, ZRHandle handle, int code, int status, int, const void*, int) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->events_.push_back({handle, code, status});
    self->changed_.notify_all();
  }
  size_t Size() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.size();
  }
  // The codes of `handle`'s events from position `from` to `to`.
  std::vector<int> CodesOf(ZRHandle handle, size_t from, size_t to = SIZE_MAX) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<int> codes;
    for (size_t i = from; i < events_.size() && i < to; ++i)
      if (events_[i].handle == handle) codes.push_back(events_[i].code);
    return codes;
  }
  // Waits up to `ms` until `handle` has had every one of `codes` (one of
  // each group) since position `from`.
  bool WaitAll(ZRHandle handle, size_t from, const std::vector<std::vector<int>>& codes, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const auto& group : codes) {
        bool seen = false;
        for (size_t i = from; i < events_.size() && !seen; ++i)
          for (int code : group) seen |= events_[i].handle == handle && events_[i].code == code;
        if (!seen) return false;
      }
      return true;
    });
  }
  bool WaitFor(ZRHandle handle, size_t from, int code, int ms) {
    return WaitAll(handle, from, {{code}}, ms);
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

std::string Codes(const std::vector<int>& codes) {
  std::string text;
  char one[16];
  for (int c : codes) {
    snprintf(one, sizeof one, "%s%#x", text.empty() ? "" : " ", c);
    text += one;
  }
  return text;
}

// A loopback port that takes connections into its backlog and never answers:
// a play to it is still opening when it is stopped.
class SilentPort {
public:
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 256) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

class PlayStopEvent : public ::testing::Test {
protected:
  void SetUp() override {
    ZRCliInit();
    ZRCliSetCallback(&Recorder::Callback, &events_);
  }
  void TearDown() override {
    ZRCliSetCallback(nullptr, nullptr);
    ZRCliUnInit();
  }

  // One stopped play: its handle and where its events start.
  struct Round {
    ZRHandle play;
    size_t from;
  };
  // Each round's events, up to the next round of the same handle (handles
  // are addresses: a later play may get an earlier one's): exactly one
  // 0x12100, and it is the last.
  void ExpectStopEventOnceAndLast(const std::vector<Round>& rounds) {
    for (size_t i = 0; i < rounds.size(); ++i) {
      size_t to = SIZE_MAX;
      for (size_t j = i + 1; j < rounds.size() && to == SIZE_MAX; ++j)
        if (rounds[j].play == rounds[i].play) to = rounds[j].from;
      const std::vector<int> codes = events_.CodesOf(rounds[i].play, rounds[i].from, to);
      size_t stops = 0;
      for (int c : codes) stops += c == ZR_EV_PLAY_STOPPING;
      EXPECT_EQ(stops, 1u) << "round " << i << ": " << Codes(codes);
      EXPECT_TRUE(!codes.empty() && codes.back() == ZR_EV_PLAY_STOPPING)
          << "round " << i << ", something of the play after 0x12100: " << Codes(codes);
    }
  }

  Recorder events_;
};

enum class Kind { kConnected, kFailedStoppedOnResult, kFailedStoppedAtOnce, kNeverConnected };

struct StopCase {
  const char* name;
  Kind kind;
  int rounds;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class PlayStopEventOnce : public PlayStopEvent, public ::testing::WithParamInterface<StopCase> {};

// Every stop of a play handle delivers one 0x12100, with nothing after it.
TEST_P(PlayStopEventOnce, EveryStopDeliversOneStopEventLast) {
  const StopCase& c = GetParam();
  std::string url;
  std::unique_ptr<SilentPort> silent;
  switch (c.kind) {
    case Kind::kConnected: {
      ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
      zrtest::SimRtsp* camera = zrtest::SharedSimRtsp({});
      ASSERT_NE(camera, nullptr) << "the simulated camera did not start";
      url = camera->url("/h264");
      break;
    }
    case Kind::kFailedStoppedOnResult:
    case Kind::kFailedStoppedAtOnce:
      url = "rtsp://127.0.0.1:1/none";  // nothing listens: refused at once
      break;
    case Kind::kNeverConnected:
      silent = std::make_unique<SilentPort>();
      ASSERT_GT(silent->port(), 0);
      url = "rtsp://127.0.0.1:" + std::to_string(silent->port()) + "/live";
      break;
  }
  std::vector<Round> rounds;
  for (int i = 0; i < c.rounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const size_t from = events_.Size();
    const ZRHandle play = ZRCliStartPlayUrl(url.c_str(), "", "", "", 0);
    ASSERT_NE(play, 0);
    if (c.kind == Kind::kConnected || c.kind == Kind::kFailedStoppedOnResult) {
      ASSERT_TRUE(events_.WaitFor(play, from, CB_RES_STARTPLAY, 15000)) << "no result";
    }
    ZRCliStopPlay(play);
    rounds.push_back({play, from});
    // ZRCliStopPlay may return before its event is delivered: wait for it.
    if (!events_.WaitFor(play, from, ZR_EV_PLAY_STOPPING, 5000)) {
      ADD_FAILURE() << "no 0x12100 within 5 s of the stop";
      break;
    }
  }
  ExpectStopEventOnceAndLast(rounds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayStopEventOnce,
    ::testing::Values(StopCase{"Connected", Kind::kConnected, 10},
                      StopCase{"FailedStoppedOnItsResult", Kind::kFailedStoppedOnResult, 30},
                      StopCase{"FailedStoppedAtOnce", Kind::kFailedStoppedAtOnce, 30},
                      StopCase{"NeverConnected", Kind::kNeverConnected, 25}),
    [](const auto& info) { return std::string(info.param.name); });

// A play drawing into a window, with sound on and a recording running, gets a
// snapshot asked just before its stop: the snapshot's event (written or
// failed) and everything else of the play come before 0x12100.
TEST_F(PlayStopEvent, ASnapshotAskedJustBeforeTheStopIsReportedBeforeTheStopEvent) {
  ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY")) << "no X display ($DISPLAY unset)";
  ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
  zrtest::XTestWindow window(320, 240, 0x203040, zrtest::XTestWindow::Visual::kPlain);
  ZR_SKIP_MISSING_IF(!window.ok()) << "no window on $DISPLAY";
  zrtest::SimRtsp* camera = zrtest::SharedSimRtsp({});
  ASSERT_NE(camera, nullptr) << "the simulated camera did not start";
  zrtest::TempDir dir("zr_stop_event");
  ASSERT_TRUE(dir.ok());
  const std::string url = camera->url("/h264-pcmu");

  std::vector<Round> rounds;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const size_t from = events_.Size();
    const ZRHandle play = ZRCliStartPlayUrl(url.c_str(), "", "", "", window.id());
    ASSERT_NE(play, 0);
    ASSERT_TRUE(events_.WaitFor(play, from, ZR_EV_RENDER_OPENED, 15000)) << "no renderer";
    ASSERT_EQ(ZRCPlayerSetAudioState(play, 1), 0);
    const std::string base = dir.path() + "/r" + std::to_string(i);
    EXPECT_EQ(ZRCStartRecord(play, (base + ".avi").c_str()), 1);
    ASSERT_EQ(ZRCliCapturePic(play, (base + ".jpg").c_str()), 0);
    ZRCliStopPlay(play);
    rounds.push_back({play, from});
    ASSERT_TRUE(events_.WaitAll(play, from,
                                {{ZR_EV_PLAY_STOPPING}, {ZR_EV_SNAPSHOT_WRITTEN, ZR_EV_SNAPSHOT_FAILED}},
                                5000))
        << "no 0x12100 or no snapshot event: " << Codes(events_.CodesOf(play, from));
  }
  ExpectStopEventOnceAndLast(rounds);
}

}  // namespace

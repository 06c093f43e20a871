// The C interface as applications see it: handle checks of every export and
// the library's start and stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZROnvif.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

struct HandleCase {
  const char* name;
  std::function<int(ZRHandle)> call;
  int for_null;     // result for a 0 handle
  int for_unknown;  // result for a handle that was never returned
};

const ZRHandle kNeverReturned = static_cast<ZRHandle>(0x5a5a5a5a5a5aLL);

std::vector<HandleCase> ResultCases() {
  ZRCliStreamParams params{};
  return {
      {"ZRCliGetVideoSourceCount", [](ZRHandle h) { return ZRCliGetVideoSourceCount(h); }, -99, -1},
      {"ZRCliGetVideoStreamCount", [](ZRHandle h) { return ZRCliGetVideoStreamCount(h, 0); }, -99, 0},
      {"ZRCliGetStreamParams",
       [params](ZRHandle h) mutable { return ZRCliGetStreamParams(h, 0, 0, &params); }, -99, 0},
      {"ZRCLiIsPTZSurpport", [](ZRHandle h) { return ZRCLiIsPTZSurpport(h, 0, 0); }, 0, 0},
      {"ZRCLiPTZCtrl", [](ZRHandle h) { return ZRCLiPTZCtrl(h, 0, 0, 3, 50); }, -99, -1},
      {"ZRCCloudStartBindUserDirect",
       [](ZRHandle h) { return ZRCCloudStartBindUserDirect(h, "cam"); }, -99, -1},
      {"ZRCliPlayerSetOsd", [](ZRHandle h) { return ZRCliPlayerSetOsd(h, "osd", 0, 0, 0); }, -99, -1},
      {"ZRCPlayerSetVolume", [](ZRHandle h) { return ZRCPlayerSetVolume(h, 50); }, -99, -1},
      {"ZRCPlayerGetVolume", [](ZRHandle h) { return ZRCPlayerGetVolume(h); }, -99, -1},
      {"ZRCPlayerSetAudioState", [](ZRHandle h) { return ZRCPlayerSetAudioState(h, 1); }, -99, -1},
      {"ZRCPlayerGetAudioState", [](ZRHandle h) { return ZRCPlayerGetAudioState(h); }, -99, -1},
      {"ZRCStartRecord", [](ZRHandle h) { return ZRCStartRecord(h, "/tmp/x.avi"); }, -99, -1},
      {"ZRCStopRecord", [](ZRHandle h) { return ZRCStopRecord(h); }, -99, -1},
      {"ZRCIsRecording", [](ZRHandle h) { return ZRCIsRecording(h); }, -99, -1},
      {"ZRCStartAudio", [](ZRHandle h) { return ZRCStartAudio(h); }, -99, -1},
      {"ZRCliCapturePic", [](ZRHandle h) { return ZRCliCapturePic(h, "/tmp/x.jpg"); }, -99, -1},
  };
}

// Exports without a result must simply return for any handle.
std::vector<std::pair<const char*, std::function<void(ZRHandle)>>> NoResultCases() {
  return {
      {"ZRCliReleaseDevConnect", [](ZRHandle h) { ZRCliReleaseDevConnect(h); }},
      {"ZRCliGetDevConfig", [](ZRHandle h) { ZRCliGetDevConfig(h); }},
      {"ZRCCloudStopBindUserDirect", [](ZRHandle h) { ZRCCloudStopBindUserDirect(h); }},
      {"ZRCliStopPlay", [](ZRHandle h) { ZRCliStopPlay(h); }},
      {"ZRCliSetPlayParams", [](ZRHandle h) { ZRCliSetPlayParams(h, 1, 2, 3, 25, 5, 6, 7, 8); }},
      {"ZRCStopAudio", [](ZRHandle h) { ZRCStopAudio(h); }},
  };
}

class Exports : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (GetParam()) ZRCliInit();
  }
  void TearDown() override {
    if (GetParam()) ZRCliUnInit();
  }
};

TEST_P(Exports, EveryHandleExportAnswersItsHandleChecks) {
  for (const HandleCase& c : ResultCases()) {
    EXPECT_EQ(c.call(0), c.for_null) << c.name << " with a 0 handle";
    EXPECT_EQ(c.call(kNeverReturned), c.for_unknown) << c.name << " with an unknown handle";
  }
  for (auto& [name, call] : NoResultCases()) {
    call(0);
    call(kNeverReturned);
    SCOPED_TRACE(name);
  }
}

TEST_P(Exports, P2pDeviceCallsAnswerForUnknownTunnels) {
  EXPECT_EQ(ZRCCreateDeviceP2P("peer", "127.0.0.1", 0, "u", "p"), 0);
  EXPECT_EQ(ZRCRealseDeviceP2P(0), 0);
  EXPECT_EQ(ZRCStopGetDeviceInfo(0), 0);
}

// No NAT server is reachable here: the peer is not online, so the device keeps
// no tunnel, and PTZ on it is not sent over ONVIF.
TEST_P(Exports, DevicesThroughUnreachablePeersKeepNoTunnel) {
  const ZRHandle h = ZRCliCreateDevConnect("peer-1", "127.0.0.1", 80, "admin", "admin");
  if (GetParam()) { EXPECT_NE(h, 0); }
  if (h) {
    EXPECT_EQ(ZRCLiPTZCtrl(h, 0, 0, 3, 50), 501);
    ZRCliReleaseDevConnect(h);
  }
}

TEST_P(Exports, CloudCommandsAreAcceptedWithoutResult) {
  ZRCCloudLogin("http://127.0.0.1:3000", "u", "p", "k", "s");
  ZRCCloudWebLoginSp("http://127.0.0.1:3000", "u", "p", "k", "s");
  ZRCCloudUserRegist("u", "p", "v", "n", "e", "m");
  ZRCCloudLoginOut();
  ZRCCloudGetCamListSp();
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterInit, Exports, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "AfterInit" : "BeforeInit");
                         });

TEST(TextEncryption, RoundTripsThroughTheExports) {
  char cipher[173] = {};
  ASSERT_EQ(ZRCAesEncrypt("camera-42", cipher, "secret"), 0);
  EXPECT_EQ(std::strlen(cipher), 24u);
  char plain[129] = {};
  ASSERT_EQ(ZRCAesDecrypt(cipher, plain, "secret"), 0);
  EXPECT_STREQ(plain, "camera-42");
  std::string too_long(112, 'a');
  char untouched[173] = "unchanged";
  EXPECT_EQ(ZRCAesEncrypt(too_long.c_str(), untouched, "secret"), -1);
  EXPECT_STREQ(untouched, "unchanged");
  EXPECT_EQ(ZRCAesEncrypt(nullptr, cipher, "secret"), -1);
}

TEST(Lifecycle, InitTwiceUninitWithoutInitAndRestartLeaveNoThreads) {
  const int before = zrtest::ProcessThreadCount();
  ZRCliUnInit();  // without init: nothing
  ZRCliInit();
  ZRCliInit();  // second call does nothing
  ZRCliSetCallback(nullptr, nullptr);
  ZRCliUnInit();
  ZRCliUnInit();
  ZRCliInit();  // starts again after a stop
  ZRCliUnInit();
  zrtest::WaitUntil([&] { return zrtest::ProcessThreadCount() <= before; }, 5000);
  EXPECT_EQ(zrtest::ProcessThreadCount(), before);
}

// The calls that make a device, while the library is not running (before
// ZRCliInit, after ZRCliUnInit): 0 at once, and nothing of them is left (no
// thread, no descriptor) that a later ZRCliInit or ZRCliUnInit would have to end.
TEST(Lifecycle, DevicesAreNotMadeWhileTheLibraryIsNotRunning) {
  const std::vector<std::pair<const char*, std::function<ZRHandle()>>> makers = {
      {"ZRCliCreateDevConnect", [] { return ZRCliCreateDevConnect("", "127.0.0.1", 80, "admin", "admin"); }},
      {"ZRCliCreateDevConnect by peer id",
       [] { return ZRCliCreateDevConnect("peer-1", "127.0.0.1", 80, "admin", "admin"); }},
      {"ZRCCreateDeviceP2P", [] { return ZRCCreateDeviceP2P("peer-1", "127.0.0.1", 0, "admin", "admin"); }},
  };
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "after ZRCliUnInit" : "before ZRCliInit");
    if (stopped) {
      ZRCliInit();
      ZRCliUnInit();
    }
    const int threads = zrtest::ProcessThreadCount();
    const int fds = zrtest::ProcessFdCount();
    for (const auto& [name, make] : makers) {
      const auto start = std::chrono::steady_clock::now();
      const ZRHandle handle = make();
      EXPECT_EQ(handle, 0) << name;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
      ZRCliReleaseDevConnect(handle);
    }
    EXPECT_LE(zrtest::ProcessThreadCount(), threads);
    EXPECT_LE(zrtest::ProcessFdCount(), fds);
  }
}

// A port on 127.0.0.1 where nothing listens: a device there is found
// unreachable at once (the connection is refused).
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::atomic<int> uninit_returned{0};

void UnInitOnUnreachable(void*, ZRHandle, int event, int, int, const void*, int) {
  if (event != ZR_EV_DEVICE_UNREACHABLE || uninit_returned.load() != 0) return;
  ZRCliUnInit();
  uninit_returned.store(1);
}

// The device thread delivers reachability events itself: ending the library
// from one of them must not wait for that thread's own end.
TEST(Lifecycle, UnInitFromADeviceReachabilityEventReturns) {
  const int before = zrtest::ProcessThreadCount();
  uninit_returned.store(0);
  ZRCliInit();
  ZRCliSetCallback(&UnInitOnUnreachable, nullptr);
  ASSERT_NE(ZRCliCreateDevConnect("", "127.0.0.1", ClosedLoopbackPort(), "admin", "admin"), 0);
  ASSERT_TRUE(zrtest::WaitUntil([] { return uninit_returned.load() == 1; }, 15000))
      << "ZRCliUnInit called from the device event did not return";
  ZRCliSetCallback(nullptr, nullptr);
  // The library starts and ends again as usual, and leaves no thread behind.
  ZRCliInit();
  ZRCliUnInit();
  EXPECT_TRUE(zrtest::WaitUntil([&] { return zrtest::ProcessThreadCount() <= before; }, 5000));
  EXPECT_EQ(zrtest::ProcessThreadCount(), before);
}

}  // namespace

// What a page hears after each method that starts work, run in the stand-in
// browser against the simulated cloud, NAT server and camera peer with the
// peers refusing, closing, late or gone: every start ends in its event, and
// a refused start leaves the panes as they were.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/w32lite/test_api.h"
#include "tests/integration/cloud_sim.h"
#include "tests/integration/p2p_forward_env.h"
#include "tests/integration/p2ptandu_env.h"
#include "tests/support/needs.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/temp_dir.h"
#include "tools/nphost/host.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kMime[] = "application/npZROnvif-plugin";
const std::string kKey = "CAM-PAGE-0001";
const std::string kCam1 = kKey + "-01", kCam2 = kKey + "-02";
constexpr int kDevicePort = 34001, kWebPort = 34002;
constexpr uint32_t kPaneBackground = 0x404549;  // the panes' fill, as 0x00RRGGBB

// Every record the page receives, the first of a code after a mark as
// "c,d,text", and all of them after a mark as "code a b c d text len".
const char kRecorder[] = R"(
var seen = [];
function CliCreatedNotify(v) {}
function CliCallBackMsg(a, b, code, c, d, text, len) {
  seen.push([code, c, d, text === null || text === undefined ? '' : String(text), a, b, len]);
}
function records(mark) {
  var out = [];
  for (var i = mark; i < seen.length; i++) {
    var r = seen[i];
    out.push([r[0].toString(16), r[4], r[5], r[1], r[2], r[3], r[6]].join(' '));
  }
  return out.join('|');
}
function after(mark, code) {
  for (var i = mark; i < seen.length; i++)
    if (seen[i][0] == code) return seen[i][1] + ',' + seen[i][2] + ',' + seen[i][3];
  return '';
}
function codes(mark) {
  var out = [];
  for (var i = mark; i < seen.length; i++)
    out.push(seen[i][0].toString(16) + ':' + seen[i][1] + ':' + seen[i][2]);
  return out.join(' ');
}
)";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The plug-in in the stand-in browser; the P2P library it loaded kept to
// loopback with its intervals scaled as the simulators' are.
class PageOutcomes : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NPZRONVIF_SERVICE_ID", cloudtest::kAppKey, 1);
    setenv("NPZRONVIF_SERVICE_KEY", cloudtest::kAppSecret, 1);
    std::string error;
    ASSERT_TRUE(host_.Load(ZR_PLUGIN_FILE, kMime, &error)) << error;
    library_ = dlopen(ZR_P2PTANDU_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(library_);
    set_scale_ = reinterpret_cast<void (*)(double)>(dlsym(library_, "P2PTanduTest_SetTimeScale"));
    set_addresses_ =
        reinterpret_cast<void (*)(const char*)>(dlsym(library_, "P2PTanduTest_SetLocalAddresses"));
    ASSERT_TRUE(set_scale_ && set_addresses_);
    set_addresses_("");
    set_scale_(10);
    ASSERT_TRUE(shots_.ok());
    host_.png_dir = shots_.path();
    ASSERT_TRUE(host_.Open({}, 640, 480, &error)) << error;
    Run(kRecorder);
    Run("plugin.CliSetPicNum(4);");
  }
  void TearDown() override {
    if (!library_) return;
    Run("plugin.CliUnInit();");
    host_.Unload();
    EXPECT_TRUE(host_.violations().empty()) << host_.violations().front();
    EXPECT_EQ(host_.LiveMemBlocks(), 0u);
    EXPECT_EQ(host_.LiveObjects(), 0u);
    set_scale_(1);
    set_addresses_(nullptr);
    dlclose(library_);
    unsetenv("NPZRONVIF_SERVICE_ID");
    unsetenv("NPZRONVIF_SERVICE_KEY");
  }
  void Run(const std::string& script) {
    std::string error;
    ASSERT_TRUE(host_.Run(script, &error)) << error << "\n" << script;
  }
  // Records from here on count for Await.
  void Mark() { mark_ = host_.Eval("seen.length"); }
  // The first record of `code` since the mark as "c,d,text", or "" when none
  // came within `ms`.
  std::string Await(int code, int ms = 20000) {
    const std::string query = "after(" + mark_ + ", " + std::to_string(code) + ")";
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::string got = host_.Eval(query);
    while (got.empty() && Clock::now() < end) {
      std::string error;
      host_.Run("host.waitCalls(host.callCount() + 1, 100);", &error);
      got = host_.Eval(query);
    }
    return got;
  }
  std::string Since() { return host_.Eval("codes(" + mark_ + ")"); }
  // Waits up to `ms` for `count` records since the mark; answers them all.
  std::string AwaitRecords(size_t count, int ms) {
    const std::string query = "seen.length - " + mark_;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (std::stoul(host_.Eval(query)) < count && Clock::now() < end) {
      std::string error;
      host_.Run("host.waitCalls(host.callCount() + 1, 100);", &error);
    }
    return host_.Eval("records(" + mark_ + ")");
  }
  // The page's pixel at (x, y) once the browser thread has drawn.
  uint32_t Pixel(int x, int y) {
    host_.Pump(50);
    zrw32::test::Image shot;
    return zrw32::test::Capture(host_.window(), &shot) ? shot.At(x, y) : 0xFFFFFFFF;
  }
  // The share of a rectangle of the page whose pixels are not the panes'
  // fill and not black (a picture drawn there).
  double PictureShare(int left, int top, int right, int bottom) {
    host_.Pump(50);
    zrw32::test::Image shot;
    if (!zrw32::test::Capture(host_.window(), &shot)) return 0;
    size_t hits = 0, all = 0;
    for (int y = top + 10; y < bottom - 30; y += 4)
      for (int x = left + 10; x < right - 10; x += 4) {
        const uint32_t p = shot.At(x, y) & 0xFFFFFF;
        const uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
        hits += p != kPaneBackground && (r > 0x40 || g > 0x40 || b > 0x40);
        ++all;
      }
    return all ? static_cast<double>(hits) / static_cast<double>(all) : 0;
  }
  bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < end) host_.Pump(50);
    return done();
  }

  nphost::Host host_;
  zrtest::TempDir shots_{"nphost_outcomes"};
  void* library_ = nullptr;
  void (*set_scale_)(double) = nullptr;
  void (*set_addresses_)(const char*) = nullptr;
  std::string mark_ = "0";
};

// ---------------------------------------------------------------- cloud

struct LoginCase {
  const char* name;
  std::vector<std::string> cloud_args;  // empty with `unreachable`
  bool unreachable;
  const char* password;
  int expected_c;
};

// A cloud login that fails reports the serials' event with the failure, as a
// failed list command does; a call that needs the account without one is
// answered by its own event with -1.
TEST_F(PageOutcomes, CloudCallsThatFailAreAnswered) {
  const LoginCase logins[] = {
      {"wrong password", {}, false, "not the password", 403},
      {"a cloud answering 500", {"--fault", "*={\"status\": 500}"}, false, cloudtest::kPassword,
       500},
      {"no cloud", {}, true, cloudtest::kPassword, -1},
  };
  for (const LoginCase& c : logins) {
    SCOPED_TRACE(c.name);
    cloudtest::SimCloud cloud;
    std::string access;
    if (c.unreachable) {
      access = "http://127.0.0.1:" + std::to_string(tandutest::UnusedPort()) + "/webapi/access/a1";
    } else {
      ASSERT_TRUE(cloud.Start(c.cloud_args));
      access = cloud.AccessUrl();
    }
    Run("plugin.CliInit(" + Quoted(access) + ", '', '', '127.0.0.1', 9, '');");
    Mark();
    Run("plugin.CliCloudInitSimple(" + Quoted(cloudtest::kUser) + ", " + Quoted(c.password) + ");");
    EXPECT_EQ(Await(0x10000022), std::to_string(c.expected_c) + ",0,") << Since();
    Run("plugin.CliUnInit();");
    unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
  }

  // No account at all: each call's own event with c -1 (a delete answers
  // for both list uploads).
  struct Call {
    const char* script;
    int code;
  };
  const Call calls[] = {
      {"plugin.CliCloudSync();", 0x10000022},
      {"plugin.CliCloudGetDeviceListSp();", 0x10000020},
      {"plugin.CliCloudGetCamListSp();", 0x1000001d},
      {"plugin.CliDelDevice('DEV-GONE');", 0x10000021},
      {"plugin.CliDelDevice('DEV-GONE');", 0x1000001e},
  };
  Run("plugin.CliInit('', '', '', '127.0.0.1', 9, '');");
  for (const Call& c : calls) {
    SCOPED_TRACE(c.script);
    Mark();
    Run(c.script);
    EXPECT_EQ(Await(c.code), "-1,0,") << Since();
  }
}

// A login's list events in the order a page can rely on, over a few logins:
// each list twice, the device list before the camera list both times, and
// the serials before the applied (second) copies; the first copies go to the
// page at once and may come before or after the serials. The cloud's devices
// are then connected, unasked: each brings 0x100 and 0x20001000 with the
// connection's status (no NAT server answers here), with no web opened.
TEST_F(PageOutcomes, ALoginBringsTheSerialsAndEachListTwice) {
  cloudtest::SimCloud cloud;
  ASSERT_TRUE(cloud.Start());
  Run("plugin.CliInit(" + Quoted(cloud.AccessUrl()) + ", '', '', '127.0.0.1', 9, '');");
  Run(R"(
function listOrder(mark) {
  var out = [];
  for (var i = mark; i < seen.length; i++) {
    var c = seen[i][0];
    if (c == 0x10000022) out.push('serials');
    else if (c == 0x10000020) out.push('devs');
    else if (c == 0x1000001d) out.push('cams');
  }
  return out.join(' ');
}
)");
  const std::set<std::string> orders = {
      "devs cams serials devs cams", "devs serials cams devs cams", "devs serials devs cams cams",
      "serials devs cams devs cams", "serials devs devs cams cams"};
  for (int login = 0; login < 3; ++login) {
    SCOPED_TRACE("login " + std::to_string(login));
    Mark();
    Run("plugin.CliCloudInitSimple(" + Quoted(cloudtest::kUser) + ", " +
        Quoted(cloudtest::kPassword) + ");");
    const std::string query = "listOrder(" + mark_ + ")";
    std::string order;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      order = host_.Eval(query);
      if (std::count(order.begin(), order.end(), ' ') >= 4) break;
      std::string error;
      host_.Run("host.waitCalls(host.callCount() + 1, 100);", &error);
    }
    EXPECT_EQ(orders.count(order), 1u) << order << "\n" << Since();
    EXPECT_EQ(Await(0x10000022), "0,0,{\"devs_sn\":1,\"cams_sn\":1}") << Since();
    for (const char* device : {"DEV-0001", "DEV-0002"}) {
      SCOPED_TRACE(device);
      const std::string query = "(function() { for (var i = " + mark_ +
                                "; i < seen.length; i++) if (seen[i][0] == 0x100 && seen[i][3] == '" +
                                device + "') return seen[i][1] + ',' + seen[i][2]; return ''; })()";
      std::string connection;
      const auto until = Clock::now() + std::chrono::seconds(30);
      while ((connection = host_.Eval(query)).empty() && Clock::now() < until) {
        std::string error;
        host_.Run("host.waitCalls(host.callCount() + 1, 100);", &error);
      }
      ASSERT_FALSE(connection.empty()) << Since();
      const std::string status = connection.substr(0, connection.find(','));
      EXPECT_LT(std::atoi(status.c_str()), 0) << connection;
      EXPECT_EQ(connection.substr(connection.find(',') + 1), "1");
      const std::string web = "(function() { for (var i = " + mark_ +
                              "; i < seen.length; i++) if (seen[i][0] == 0x20001000 && seen[i][3] == '" +
                              device + "') return seen[i][1] + ',' + seen[i][2]; return ''; })()";
      EXPECT_EQ(host_.Eval(web), "0," + status) << Since();
    }
  }
  Run("plugin.CliUnInit();");
  unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
}

// A device id the cloud's list cannot carry (each id goes encrypted in one
// block) costs only its own check: the device is left out of the uploads, so
// that its check's upload, a delete of an unknown device and the uploads
// after the cloud's list is applied again each answer with the new serial.
TEST_F(PageOutcomes, AnIdTheListCannotCarryCostsOnlyItsOwnCheck) {
  cloudtest::SimCloud cloud;
  ASSERT_TRUE(cloud.Start());
  Run("plugin.CliInit(" + Quoted(cloud.AccessUrl()) + ", '', '', '127.0.0.1', 9, '');");
  Run("function longId(n) { return new Array(n + 1).join('L'); }");
  Mark();
  Run("plugin.CliCloudInitSimple(" + Quoted(cloudtest::kUser) + ", " +
      Quoted(cloudtest::kPassword) + ");");
  ASSERT_EQ(Await(0x10000022), "0,0,{\"devs_sn\":1,\"cams_sn\":1}") << Since();
  // Both uploads of a call, each "c,d,text" with c 0 and the cloud's serial.
  auto uploads = [&] {
    std::string both;
    for (int code : {0x10000021, 0x1000001e}) {
      const std::string got = Await(code);
      both += (both.empty() ? "" : " ") +
              (got.rfind("0,0,{\"sn\":", 0) == 0 ? std::string("sn") : "[" + got + "]");
    }
    return both;
  };
  for (int length : {64, 240, 100000}) {
    SCOPED_TRACE("id of " + std::to_string(length));
    const std::string id = "longId(" + std::to_string(length) + ")";
    Mark();
    Run("plugin.CliAddDeviceP2P(" + id + ", 'admin', 'pw', '', 34001, 80);");
    const std::string checked = Await(0x20001001, 30000);
    EXPECT_EQ(checked.substr(0, 5), "0,-3,") << Since();
    EXPECT_EQ(checked.size() - 5, std::min(length, 239)) << "the id sent back";
    EXPECT_EQ(uploads(), "sn sn") << "the check's own upload\n" << Since();
    Mark();
    Run("plugin.CliDelDevice('NOT-A-DEVICE');");
    EXPECT_EQ(uploads(), "sn sn") << "a delete of an unknown device\n" << Since();
    Mark();
    Run("plugin.CliCloudGetDeviceListSp();");
    ASSERT_TRUE(!AwaitRecords(2, 20000).empty());
    Run("plugin.CliDelDevice('NOT-A-DEVICE');");
    EXPECT_EQ(uploads(), "sn sn") << "after the cloud's list was applied\n" << Since();
    Mark();
    Run("plugin.CliDelDevice(" + id + ");");
    EXPECT_EQ(uploads(), "sn sn") << "the long id's own delete\n" << Since();
  }
  Run("plugin.CliUnInit();");
  unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
  // Without a session the id comes back as a record would hold it, too.
  for (const char* call : {"plugin.CliAddDeviceP2P(longId(300), 'admin', 'pw', '', 34001, 80);",
                           "plugin.CliOpenDeviceWeb(longId(300));"}) {
    SCOPED_TRACE(call);
    Mark();
    Run(call);
    const std::string got = Await(std::string(call).find("Web") == std::string::npos ? 0x20001001
                                                                                      : 0x20001000);
    EXPECT_EQ(got, "0,-1," + std::string(239, 'L')) << Since();
  }
}

// With no session, before the first CliInit and after a CliUnInit, every
// method that starts work is answered by its own event at once (nothing is
// filed or started), and nothing of it is left for the next session.
TEST_F(PageOutcomes, EveryStartIsAnsweredWithoutASession) {
  struct Case {
    const char* script;
    std::string records;  // "code a b c d text len", '|' between records
  };
  const Case cases[] = {
      {"plugin.CliCloudInitSimple('user', 'pw');", "10000022 1 0 -1 0  0"},
      {"plugin.CliCloudSync();", "10000022 1 0 -1 0  0"},
      {"plugin.CliCloudGetDeviceListSp();", "10000020 1 0 -1 0  0"},
      {"plugin.CliCloudGetCamListSp();", "1000001d 1 0 -1 0  0"},
      {"plugin.CliDeviceSearch();", "10000017 0 0 0 -1  0"},
      {"plugin.CliAddDeviceP2P('DEV-1', 'admin', 'pw', '', 34001, 80);",
       "20001001 0 0 0 -1 DEV-1 5"},
      {"plugin.CliLoginDeviceP2PTN('DEV-1', 'admin', 'pw', 34001, 80);",
       "20001006 0 0 0 -1 DEV-1 5"},
      {"plugin.CliOpenDeviceWeb('DEV-1');", "20001000 0 0 0 -1 DEV-1 5"},
      {"plugin.CliDelDevice('DEV-1');", "10000021 1 0 -1 0  0|1000001e 1 0 -1 0  0"},
      {"plugin.CliStartPlayTN('CAM-1', 1, 2);", "30000 0 0 2 -1 CAM-1 240"},
      {"plugin.CliStartPlaybackTN('CAM-1', '20261214080000', 3);", "30000 0 0 3 -1 CAM-1 240"},
      {"plugin.CliControlPlaybackTN(0, 1);", "30000 0 0 0 -1  240"},
      {"plugin.CliQueryRecordTN('CAM-1', '20261214000000', '20261214235959');",
       "20001002 0 0 0 -1 CAM-1 5"},
      {"plugin.CliQueryRecordStatusTN('CAM-1', '202612');", "20001005 0 0 0 -1 CAM-1 5"},
      {"plugin.CliStartListenAlertTN('CAM-1', 0);", "20001003 0 0 0 -1 CAM-1 5"},
  };
  const std::string init = "plugin.CliInit('', '', '', '127.0.0.1', 9, '');";
  ASSERT_EQ(Await(0x30001, 10000), "0,0,");
  for (const char* phase : {"before CliInit", "after CliUnInit"}) {
    SCOPED_TRACE(phase);
    if (std::string(phase) == "after CliUnInit") Run(init + "plugin.CliUnInit();");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      Mark();
      Run(c.script);
      const size_t count = static_cast<size_t>(std::count(c.records.begin(), c.records.end(), '|')) + 1;
      EXPECT_EQ(AwaitRecords(count, 5000), c.records);
    }
  }
  // A session's first event (a refused sync) comes first: nothing was left.
  Mark();
  Run(init + "plugin.CliCloudSync();");
  ASSERT_FALSE(Await(0x10000022, 10000).empty()) << Since();
  EXPECT_EQ(Since(), "10000022:-1:0");
}

// ---------------------------------------------------------------- devices

// The NAT server and a camera peer on loopback; the page has checked the
// camera's device, so that its two cameras are known.
class PageOutcomesWithCamera : public PageOutcomes {
 protected:
  void SetUp() override {
    PageOutcomes::SetUp();
    if (HasFatalFailure()) return;
    StartCamera({});
  }
  void StartCamera(const std::vector<std::string>& extra) {
    const std::string scale = "10";
    const int server_port = p2ptest::StartNatServers(server_, scale);
    ASSERT_GT(server_port, 0);
    std::vector<std::string> args = {
        "--bind", "127.0.0.5", "--server", "127.0.0.2:" + std::to_string(server_port),
        "--peer-id", kKey, "--time-scale", scale, "--device-port", std::to_string(kDevicePort),
        "--web-port", std::to_string(kWebPort)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(camera_.Start("tools/p2psim/camera_peer.py", args, 10));
    ASSERT_TRUE(p2ptest::WaitFor(
        [&] { return p2ptest::Control(server_.port(), "{}").find(kKey) != std::string::npos; },
        5000));
    Run("plugin.CliInit('', '', '', '127.0.0.2', " + std::to_string(server_port) + ", '');");
    Mark();
    AddDevice();
    ASSERT_EQ(Await(0x20001001), "0,1," + kKey) << Since();
  }
  void AddDevice() {
    Run("plugin.CliAddDeviceP2P(" + Quoted(kKey) + ", 'admin', 'admin', '', " +
        std::to_string(kDevicePort) + ", " + std::to_string(kWebPort) + ");");
  }
  void Device(const std::string& change) {
    p2ptest::Control(camera_.port(), "{\"device\": " + change + "}");
  }
  void TearDown() override {
    PageOutcomes::TearDown();
    camera_.Stop();
    server_.Stop();
  }

  zrtest::SimProcess server_, camera_;
};

// Unknown ids and bad arguments: each method's own event with d -1 at once,
// nothing logs in, and the panes stay idle.
TEST_F(PageOutcomesWithCamera, UnknownIdsAndBadArgumentsAreRefused) {
  struct Case {
    std::string script;
    int code;
    std::string expected;  // "c,d,text"
  };
  const Case cases[] = {
      {"plugin.CliStartPlayTN('NO-SUCH-CAM', 1, 0);", 0x30000, "0,-1,NO-SUCH-CAM"},
      {"plugin.CliStartPlayTN('', 1, 2);", 0x30000, "2,-1,"},
      {"plugin.CliStartPlayTN(" + Quoted(kCam1) + ", 9, 1);", 0x30000, "1,-1," + kCam1},
      {"plugin.CliStartPlayTN(" + Quoted(kCam1) + ", 1, -1);", 0x30000, "-1,-1," + kCam1},
      {"plugin.CliStartPlaybackTN('NO-SUCH-CAM', '20261214080000', 0);", 0x30000,
       "0,-1,NO-SUCH-CAM"},
      {"plugin.CliQueryRecordTN('NO-SUCH-CAM', '20261214000000', '20261214235959');", 0x20001002,
       "0,-1,NO-SUCH-CAM"},
      {"plugin.CliQueryRecordStatusTN('NO-SUCH-CAM', '202612');", 0x20001005, "0,-1,NO-SUCH-CAM"},
      {"plugin.CliStartListenAlertTN('NO-SUCH-CAM', 0);", 0x20001003, "0,-1,NO-SUCH-CAM"},
      {"plugin.CliOpenDeviceWeb('NO-SUCH-DEV');", 0x20001000, "0,-1,NO-SUCH-DEV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Mark();
    Run(c.script);
    EXPECT_EQ(Await(c.code, 5000), c.expected) << Since();
  }
  EXPECT_EQ(host_.Eval("plugin.CliGetFirstIdelPicIndex()"), "0");
  Run("host.screenshot('refused');");
  // Panes 0 and 1 show their fill: no picture, no busy animation.
  EXPECT_EQ(Pixel(160, 120), kPaneBackground);
  EXPECT_EQ(Pixel(480, 120), kPaneBackground);
}

// A device check ends with its outcome whatever the device-information
// request's failure: 0x20001001 with d -2 and the library's status in c.
TEST_F(PageOutcomesWithCamera, AFailedDeviceCheckIsReported) {
  struct Case {
    const char* name;
    std::string change;
    std::string expected;  // "c,d,text"
  };
  const Case cases[] = {
      {"the device closes the connection", R"({"raw": {"tandu.devinfo": "close"}})",
       "-2,-2," + kKey},
      {"the device answers after 5 s", R"({"delay": {"tandu.devinfo": 6000}})", "-3,-2," + kKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device(c.change);
    Mark();
    AddDevice();
    EXPECT_EQ(Await(0x20001001, 25000), c.expected) << Since();
    Device(R"({"raw": {"tandu.devinfo": null}, "delay": {"tandu.devinfo": null}})");
  }
}

// Record query, record status and alarm listening each end in their own
// event when the login fails: a login reply later than 5 s has its own code
// (-12), -3 stays the refused password's, and a device that went away is
// reported too.
TEST_F(PageOutcomesWithCamera, CameraRequestsReportAFailedLogin) {
  const std::string requests[] = {
      "plugin.CliQueryRecordTN(" + Quoted(kCam1) + ", '20261214000000', '20261214235959');",
      "plugin.CliQueryRecordStatusTN(" + Quoted(kCam1) + ", '202612');",
      "plugin.CliStartListenAlertTN(" + Quoted(kCam1) + ", 0);",
  };
  const int codes[] = {0x20001002, 0x20001005, 0x20001003};

  // A late login reply, one request after the other (each logs in).
  Device(R"({"delay": {"tandu.login": 6000}})");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(requests[i]);
    Mark();
    Run(requests[i]);
    EXPECT_EQ(Await(codes[i], 25000), "0,-12," + kCam1) << Since();
    EXPECT_EQ(Await(0x20001004, 1000), "0,-12," + kKey) << Since();
  }
  Device(R"({"delay": {"tandu.login": null}})");

  // The camera gone: all three at once, each with its own failure.
  camera_.Stop();
  Mark();
  for (const std::string& r : requests) Run(r);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(requests[i]);
    const std::string got = Await(codes[i], 30000);
    ASSERT_FALSE(got.empty()) << Since();
    EXPECT_LT(std::atoi(got.substr(got.find(',') + 1).c_str()), 0) << got;
    EXPECT_EQ(got.substr(got.rfind(',') + 1), kCam1);
  }
}

// A device that refuses alarm listening (404) is reported as when it ends
// listening: 0x20001003 with the library's code for the refusal (-7).
TEST_F(PageOutcomesWithCamera, RefusedAlarmListeningIsReported) {
  Device(R"({"raw": {"tandu.alarm_listen": "{\"msg\": \"tandu.alarm_listen\", \"res\": 404}\n"}})");
  Mark();
  Run("plugin.CliStartListenAlertTN(" + Quoted(kCam1) + ", 0);");
  EXPECT_EQ(Await(0x20001003, 15000), "0,-7," + kCam1) << Since();
}

// ---------------------------------------------------------------- plays

// The camera's streams come from the simulated RTSP server.
class PageOutcomesPlaying : public PageOutcomesWithCamera {
 protected:
  void SetUp() override {
    PageOutcomes::SetUp();
    if (HasFatalFailure()) return;
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "no GStreamer RTSP server for /usr/bin/python3";
    rtsp_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{"--channels", "1"});
    ASSERT_GT(rtsp_->port(), 0);
    StartCamera({"--rtsp-port", std::to_string(rtsp_->port())});
  }
  std::unique_ptr<zrtest::SimRtsp> rtsp_;
};

// A start into a pane that plays another camera is refused with 0x30000 d -1
// for that pane, and the pane keeps playing its camera.
TEST_F(PageOutcomesPlaying, AStartIntoABusyPaneIsRefused) {
  Mark();
  Run("plugin.CliStartPlayTN(" + Quoted(kCam1) + ", 1, 0);");
  ASSERT_EQ(Await(0x30000), "0,0," + kCam1) << Since();
  ASSERT_TRUE(PumpUntil([&] { return PictureShare(0, 0, 320, 240) > 0.25; }, 15000))
      << "the camera's picture is not in pane 0";
  Mark();
  Run("plugin.CliStartPlayTN(" + Quoted(kCam2) + ", 1, 0);");
  EXPECT_EQ(Await(0x30000, 10000), "0,-1," + kCam2) << Since();
  Run("host.screenshot('busy-pane');");
  EXPECT_GT(PictureShare(0, 0, 320, 240), 0.25) << "pane 0 lost its camera";
  EXPECT_EQ(host_.Eval("plugin.CliGetFirstIdelPicIndex()"), "1");
  Run("plugin.CliStopPlayTN(0);");
}

// A playback reports its outcome as 0x30000 (c the pane value it was given):
// 0 playing; the device's failure when it closes its answer; -1 for a second
// start while one plays, which goes on; a control while none plays is
// answered with d -1.
TEST_F(PageOutcomesPlaying, PlaybackOutcomesAreReported) {
  Run("plugin.CliChangePageTo(1);");
  const std::string start =
      "plugin.CliStartPlaybackTN(" + Quoted(kCam1) + ", '20261214080000', 0);";

  Device(R"({"raw": {"tandu.playback_start": "close"}})");
  Mark();
  Run(start);
  const std::string failed = Await(0x30000);
  ASSERT_FALSE(failed.empty()) << Since();
  EXPECT_LT(std::atoi(failed.substr(failed.find(',') + 1).c_str()), 0) << failed;
  Run("host.screenshot('playback-failed');");
  // Blank once its busy animation is gone.
  EXPECT_TRUE(PumpUntil([&] { return PictureShare(0, 0, 640, 480) < 0.01; }, 5000))
      << "the playback pane is not blank";
  Mark();
  Run("plugin.CliControlPlaybackTN(0, 1);");
  EXPECT_EQ(Await(0x30000, 5000), "0,-1," + kCam1) << Since();
  Run("plugin.CliStopPlaybackTN(0);");
  Device(R"({"raw": {"tandu.playback_start": null}})");

  Mark();
  Run(start);
  ASSERT_EQ(Await(0x30000), "0,0," + kCam1) << Since();
  ASSERT_TRUE(PumpUntil([&] { return PictureShare(0, 0, 640, 480) > 0.25; }, 15000))
      << "the recorded picture is not in the playback pane";
  Mark();
  Run("plugin.CliStartPlaybackTN(" + Quoted(kCam2) + ", '20261214090000', 3);");
  EXPECT_EQ(Await(0x30000, 5000), "3,-1," + kCam2) << Since();
  Run("host.screenshot('playback-second');");
  EXPECT_GT(PictureShare(0, 0, 640, 480), 0.25) << "the running playback ended";
  Run("plugin.CliStopPlaybackTN(0);");
  Mark();
  Run("plugin.CliControlPlaybackTN(0, 1);");
  EXPECT_EQ(Await(0x30000, 5000), "0,-1,") << Since();
}

}  // namespace

// The plug-in module as the stand-in browser loads it: found by its MIME
// type, the values its methods answer, the version, and a clean reload.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/nphost/host.h"

namespace {

const char kMime[] = "application/npZROnvif-plugin";

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(NphostPlugin, FindsTheModuleByMimeTypeAndRefusesOneWithoutRecord) {
  std::string error;
  EXPECT_EQ(nphost::FindPluginByMime({ZR_P2PTANDU_FILE, ZR_PLUGIN_FILE}, kMime, &error),
            ZR_PLUGIN_FILE);
  EXPECT_EQ(nphost::FindPluginByMime({ZR_P2PTANDU_FILE}, kMime, &error), "");
  EXPECT_EQ(nphost::FindPluginByMime({ZR_PLUGIN_FILE}, "application/other", &error), "");
  nphost::Host host;
  EXPECT_FALSE(host.Load(ZR_P2PTANDU_FILE, kMime, &error));
  EXPECT_FALSE(host.Load("relative/libnpZROnvif.so", kMime, &error));
  EXPECT_EQ(host.module(), nullptr);
}

// From a page: the values the module's methods answer, and texts longer
// than their buffers. Which names answer as methods and properties is read
// from the method table by the plug-in's own test.
const char kValuesPage[] = R"(
var values = [plugin.CliGetVolume(63), plugin.CliGetVolume(64), plugin.CliGetVolume(-1),
              plugin.CliSetPicNum(9), plugin.CliStartAudio(70), plugin.CliGetVolume("64"),
              plugin.CliGetVersion(), plugin.ZRCCheckPluginUpdate("<npZarvo.dll>1,0,0,4<"),
              plugin.CliEnableViewDoubleClick(0), typeof plugin.CliCallBackMsg,
              plugin.anything === undefined].join(",");
var big = new Array(5001).join("x");
plugin.CliDelDevice(big);
plugin.ZRCSetSpecialInfo(big, 1);
)";

TEST(NphostPlugin, MethodValuesFromAPage) {
  nphost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(ZR_PLUGIN_FILE, kMime, &error)) << error;
  ASSERT_TRUE(host.Open({}, 640, 480, &error)) << error;
  ASSERT_TRUE(host.Run(kValuesPage, &error)) << error;
  EXPECT_EQ(host.Eval("values"), "0,-1,0,0,-1,-1,1,0,51,8,false,0,function,true");
  host.Unload();
  EXPECT_TRUE(host.violations().empty()) << host.violations().front();
  EXPECT_EQ(host.LiveMemBlocks(), 0u);
  EXPECT_EQ(host.LiveObjects(), 0u);
}

// What every method answers the page, no session running: `undefined` for
// those that only start work (or do nothing), else the value; the names that
// are registered but not methods are a script error.
TEST(NphostPlugin, EveryMethodAnswersWhatThePageIsTold) {
  const std::pair<const char*, const char*> cases[] = {
      {"plugin.CliSetP2PPortRange(20000, 20100)", "0"},
      {"plugin.CliSetP2PPortRange(5, 70000)", "-1"},
      {"plugin.CliCloudInitSimple('u', 'p')", "undefined"},
      {"plugin.CliCloudSync()", "undefined"},
      {"plugin.CliCloudGetDeviceListSp()", "undefined"},
      {"plugin.CliCloudGetCamListSp()", "undefined"},
      {"plugin.CliDelDevice('D')", "undefined"},
      {"plugin.CliAddDeviceP2P('D', 'u', 'p', 'n', 1, 2)", "undefined"},
      {"plugin.CliLoginDeviceP2PTN('D', 'u', 'p', 1, 2)", "undefined"},
      {"plugin.CliLoginoutDeviceP2PTN('D')", "undefined"},
      {"plugin.CliOpenDeviceWeb('D')", "undefined"},
      {"plugin.CliStartPlayTN('C', 1, 0)", "undefined"},
      {"plugin.CliStopPlayTN(0)", "undefined"},
      {"plugin.CliStartPlaybackTN('C', '20261214080000', 0)", "undefined"},
      {"plugin.CliStopPlaybackTN(0)", "undefined"},
      {"plugin.CliControlPlaybackTN(0, 1)", "-1"},
      {"plugin.CliQueryRecordTN('C', '1', '2')", "undefined"},
      {"plugin.CliQueryRecordStatusTN('C', '1')", "undefined"},
      {"plugin.CliStartListenAlertTN('C', 0)", "undefined"},
      {"plugin.CliStopListenAlertTN('C')", "undefined"},
      {"plugin.CliDeviceSearch()", "undefined"},
      {"plugin.CliSetPicNum(4)", "0"},
      {"plugin.CliGetPicNum()", "4"},
      {"plugin.CliGetCurrPicIndex()", "0"},
      {"plugin.CliGetFirstIdelPicIndex()", "0"},
      {"plugin.CliEnableViewDoubleClick(1)", "0"},
      {"plugin.CliChangePageTo(0)", "undefined"},
      {"plugin.CliSetAudioState(0, 1)", "0"},
      {"plugin.CliGetAudioState(16)", "-1"},
      {"plugin.CliSetVolume(0, 50)", "0"},
      {"plugin.CliStartAudio(63)", "0"},
      {"plugin.CliStopAudio(0)", "undefined"},
      {"plugin.CliShowViewTitle(1)", "0"},
      {"plugin.CliShowViewStatus(1)", "0"},
      {"plugin.ZRCSetSpecialInfo('x', 1)", "undefined"},
      {"plugin.ZRCCheckPluginUpdate('<npZarvo.dll>1,0,0,3<')", "true"},
      {"plugin.ZRCCheckPluginUpdate('no version here')", "true"},
      {"plugin.CliInit('', '', '', '127.0.0.1', 9, '')", "undefined"},
      {"plugin.CliUnInit()", "undefined"},
      {"plugin.ZRCGetLastError()", "error"},
      {"plugin.ZRCOpenFileBrowser()", "error"},
      {"plugin.CliCallBackMsg()", "error"},
      {"plugin.CliCreatedNotify()", "error"},
  };
  nphost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(ZR_PLUGIN_FILE, kMime, &error)) << error;
  ASSERT_TRUE(host.Open({}, 640, 480, &error)) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(host.Eval(std::string("(function() { try { return String(") + c.first +
                        "); } catch (e) { return 'error'; } })()"),
              c.second);
  }
  host.Unload();
  EXPECT_TRUE(host.violations().empty()) << host.violations().front();
  EXPECT_EQ(host.LiveMemBlocks(), 0u);
  EXPECT_EQ(host.LiveObjects(), 0u);
}

TEST(NphostPlugin, InitShutdownAndReloadLeaveNothingBehind) {
  // A sanitizer's own thread starts with the first thread made: make one
  // before counting, so that only the plug-in's threads are compared.
  std::thread([] {}).join();
  const size_t threads = ThreadCount();
  for (int round = 0; round < 2; ++round) {
    nphost::Host host;
    std::string error;
    ASSERT_TRUE(host.Load(ZR_PLUGIN_FILE, kMime, &error)) << error;
    ASSERT_TRUE(host.Open({}, 320, 200, &error)) << error;
    ASSERT_TRUE(host.Run(R"(
      var seen = [];
      function CliCreatedNotify(v) { seen.push("n" + v); }
      function CliCallBackMsg(a, b, code, c, d, text, len) { seen.push(code); }
      plugin.CliSetP2PPortRange(20000, 20100);
      plugin.CliInit("first", "", "", "", 0, "");
      host.waitCalls(2, 3000);
    )", &error)) << error;
    EXPECT_EQ(host.Eval("seen.join()"), "n1," + std::to_string(0x30001));
    EXPECT_GT(ThreadCount(), threads);  // the event and command threads run
    host.Unload();  // NPP_Destroy shuts the plug-in down without CliUnInit
    EXPECT_EQ(ThreadCount(), threads) << "round " << round;
    EXPECT_TRUE(host.violations().empty()) << host.violations().front();
    EXPECT_EQ(host.LiveMemBlocks(), 0u);
    EXPECT_EQ(host.LiveObjects(), 0u);
  }
}

}  // namespace

// The plug-in module as the stand-in browser loads it: found by its MIME
// type, every script name from a page, the version, and a clean reload.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// From a page: which names answer as methods and properties, and which calls work.
const char kNamesPage[] = R"(
var names = ["ZRCSetSpecialInfo", "ZRCCheckPluginUpdate", "ZRCGetLastError", "ZRCOpenFileBrowser",
  "CliInit", "CliUnInit", "CliDeviceSearch", "CliEnableViewDoubleClick", "CliShowViewTitle",
  "CliShowViewStatus", "CliSetPicNum", "CliGetPicNum", "CliGetCurrPicIndex",
  "CliGetFirstIdelPicIndex", "CliSetVolume", "CliGetVolume", "CliSetAudioState",
  "CliGetAudioState", "CliStartAudio", "CliStopAudio", "CliFullScreen", "CliGetVersion",
  "CliCloudInitSimple", "CliDelDevice", "CliCloudSync", "CliCloudGetDeviceListSp",
  "CliCloudGetCamListSp", "CliOpenDeviceWeb", "CliAddDeviceP2P", "CliStartPlayTN",
  "CliStopPlayTN", "CliCallBackMsg", "CliCreatedNotify", "CliQueryRecordTN",
  "CliQueryRecordStatusTN", "CliStartListenAlertTN", "CliStopListenAlertTN",
  "CliStartPlaybackTN", "CliStopPlaybackTN", "CliControlPlaybackTN", "CliLoginDeviceP2PTN",
  "CliLoginoutDeviceP2PTN", "CliChangePageTo", "CliSetP2PPortRange", "NotAName", "cliinit"];
var out = [];
for (var i = 0; i < names.length; i++) {
  var n = names[i], called;
  try { plugin[n](); called = "ok"; } catch (e) { called = "error"; }
  out.push(n + ":" + (host.hasMethod(n) ? "M" : "-") + (host.hasProperty(n) ? "P" : "-") + called);
}
var table = out.join("\n");
var values = [plugin.CliGetVolume(63), plugin.CliGetVolume(64), plugin.CliGetVolume(-1),
              plugin.CliSetPicNum(9), plugin.CliStartAudio(70), plugin.CliGetVolume("64"),
              plugin.CliGetVersion(), plugin.ZRCCheckPluginUpdate("<npZarvo.dll>1,0,0,4<"),
              plugin.CliEnableViewDoubleClick(0), typeof plugin.CliCallBackMsg,
              plugin.anything === undefined].join(",");
var big = new Array(5001).join("x");
plugin.CliDelDevice(big);
plugin.ZRCSetSpecialInfo(big, 1);
)";

TEST(NphostPlugin, ScriptNamesFromAPage) {
  nphost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(ZR_PLUGIN_FILE, kMime, &error)) << error;
  ASSERT_TRUE(host.Open({}, 640, 480, &error)) << error;
  ASSERT_TRUE(host.Run(kNamesPage, &error)) << error;
  const std::string table = host.Eval("table");
  const std::vector<std::string> special = {
      "ZRCGetLastError:--error", "ZRCOpenFileBrowser:--error", "CliCallBackMsg:MPerror",
      "CliCreatedNotify:MPerror", "NotAName:--error", "cliinit:--error"};
  size_t lines = 0, ok = 0;
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    ++lines;
    bool is_special = false;
    for (const auto& s : special) is_special = is_special || s == line;
    if (!is_special) {
      EXPECT_EQ(line.substr(line.find(':')), ":M-ok") << line;
      ++ok;
    }
    start = end + 1;
  }
  EXPECT_EQ(lines, 46u);
  EXPECT_EQ(ok, 40u);
  for (const auto& s : special) EXPECT_NE(table.find(s), std::string::npos) << s;
  EXPECT_EQ(host.Eval("values"), "0,-1,0,0,-1,-1,1,0,51,8,false,0,function,true");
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

// The plug-in torn down by the browser (NPP_Destroy, then NP_Shutdown) while
// its device, login and play threads still run against the simulated NAT
// server and camera peer: no deadlock, every login given back in the P2P
// library, and no thread, memory block or object left.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/p2p_forward_env.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/sim_process.h"
#include "tools/nphost/host.h"
#include "tests/support/needs.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kMime[] = "application/npZROnvif-plugin";
const char kKey[] = "CAM-PLUGIN-0003";
constexpr int kDevicePort = 34001, kWebPort = 34002;

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The camera's count of logged-in sessions, from its control state.
int CameraLogins(int control_port) {
  const std::string state = p2ptest::Control(control_port, "{}");
  const size_t at = state.find("\"logins\": ");
  return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 10);
}

TEST(NphostPluginTeardown, DestroyAndShutdownWhileThreadsRunGiveEveryLoginBack) {
  ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "no GStreamer RTSP server for /usr/bin/python3";
  zrtest::SimRtsp rtsp({"--channels", "1"});
  ASSERT_GT(rtsp.port(), 0);
  std::thread([] {}).join();
  const size_t threads = ThreadCount();
  zrtest::SimProcess server, camera;
  const std::string scale = "10";
  ASSERT_TRUE(server.Start("tools/p2psim/nat_server.py",
                           {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0",
                            "--time-scale", scale},
                           10));
  const int server_port = p2ptest::FirstServerPort(server.port());
  ASSERT_GT(server_port, 0);
  ASSERT_TRUE(camera.Start("tools/p2psim/camera_peer.py",
                           {"--bind", "127.0.0.5", "--server",
                            "127.0.0.2:" + std::to_string(server_port), "--peer-id", kKey,
                            "--time-scale", scale, "--device-port", std::to_string(kDevicePort),
                            "--web-port", std::to_string(kWebPort), "--rtsp-port",
                            std::to_string(rtsp.port())},
                           10));

  nphost::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(ZR_PLUGIN_FILE, kMime, &error)) << error;
  // The library the plug-in loaded, held here so that its test hooks outlive
  // the plug-in's unload.
  void* library = dlopen(ZR_P2PTANDU_FILE, RTLD_NOW | RTLD_NOLOAD);
  void* plugin_module = dlopen(ZR_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(library);
  using SetScale = void (*)(double);
  using SetAddresses = void (*)(const char*);
  using LoginCount = int (*)(int, const char*);
  auto set_scale = reinterpret_cast<SetScale>(dlsym(library, "P2PTanduTest_SetTimeScale"));
  auto set_addresses =
      reinterpret_cast<SetAddresses>(dlsym(library, "P2PTanduTest_SetLocalAddresses"));
  auto login_count = reinterpret_cast<LoginCount>(dlsym(library, "P2PTanduTest_LoginCount"));
  ASSERT_TRUE(set_scale && set_addresses && login_count);
  set_addresses("");
  set_scale(10);

  ASSERT_TRUE(host.Open({}, 640, 480, &error)) << error;
  const std::string key = kKey;
  ASSERT_TRUE(host.Run(
      "var seen = [];\n"
      "function CliCreatedNotify(v) {}\n"
      "function CliCallBackMsg(a, b, code, c, d, text, len) { seen.push(code.toString(16) + ':' + d); }\n"
      "plugin.CliInit('', '', '', '127.0.0.2', " + std::to_string(server_port) + ", '');\n"
      "plugin.CliAddDeviceP2P('" + key + "', 'admin', 'admin', '', 34001, 34002);\n",
      &error))
      << error;
  // Whether a record "code:d" came (a prefix "code:" matches any d); 15 s at most.
  auto seen_has = [&](const std::string& what) {
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      host.Run("host.waitCalls(host.callCount() + 1, 100);", &error);
      if (("," + host.Eval("seen.join()") + ",").find("," + what) != std::string::npos)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(seen_has("20001001:1,")) << host.Eval("seen.join()");

  // A play on pane 0, then a login thread for the camera's device and a
  // device thread for a device that never answers, still running at teardown.
  ASSERT_TRUE(host.Run("plugin.CliStartPlayTN('" + key + "-01', 1, 0);", &error)) << error;
  ASSERT_TRUE(seen_has("30000:0,")) << host.Eval("seen.join()");
  ASSERT_TRUE(host.Run("plugin.CliLoginDeviceP2PTN('" + key + "', 'admin', 'admin', 34001, 34002);\n"
                       "plugin.CliAddDeviceP2P('CAM-PLUGIN-ABSENT', 'admin', 'admin', '', 34001, 34002);\n",
                       &error))
      << error;
  // The handle the logins are held under: the library's handles are small.
  int handle = 0;
  for (int h = 1; h < 16 && handle == 0; ++h)
    if (login_count(h, kKey) > 0) handle = h;
  ASSERT_GT(handle, 0) << "no login held in the library";
  EXPECT_GT(CameraLogins(camera.port()), 0) << "the camera holds no session";

  const auto start = Clock::now();
  host.Shutdown();  // NPP_Destroy, then NP_Shutdown
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  host.Unload();
  EXPECT_EQ(login_count(handle, kKey), 0);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(host.violations().empty()) << host.violations().front();
  EXPECT_EQ(host.LiveMemBlocks(), 0u);
  EXPECT_EQ(host.LiveObjects(), 0u);
  set_scale(1);
  set_addresses(nullptr);
  dlclose(library);
  if (plugin_module) dlclose(plugin_module);
  camera.Stop();
  server.Stop();
}

}  // namespace

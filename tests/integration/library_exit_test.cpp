// A process that returns from main with the library still running ends
// promptly and cleanly, whatever the library is doing: idle, a device
// configured or being configured, a play drawing into a window (in software
// or through OpenGL), a cloud login, P2P tunnels and a device command, all of
// these at once; so does one that calls exit from a signal handler inside a
// library call, and a child of fork. Each state runs in a child program (library_exit_child.cpp)
// against the simulators started here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/cloud_sim.h"
#include "tests/integration/p2p_test_env.h"
#include "tests/support/device_simcam.h"
#include "tests/support/needs.h"
#include "tests/support/own_xvfb.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait_until.h"

namespace {

// The simulators one state needs, and the child's arguments after the state.
class World {
public:
  virtual ~World() = default;
  // False, with a message, when a simulator did not start.
  virtual bool Start(std::vector<std::string>* args, std::string* why) = 0;
};

struct Idle : World {
  bool Start(std::vector<std::string>*, std::string*) override { return true; }
};

struct Device : World {
  bool Start(std::vector<std::string>* args, std::string* why) override {
    if (!cam_.Start()) {
      *why = "simcam did not start";
      return false;
    }
    *args = {"127.0.0.1", std::to_string(cam_.port())};
    return true;
  }
  zrtest::SimCam cam_;
};

// A play into a window of an Xvfb of the test's own: with GLX it draws
// through OpenGL (the GL libraries free their own state at exit, while the
// play may be drawing), without it through the software renderer.
struct Play : World {
  explicit Play(bool opengl) : opengl_(opengl) {}
  bool Start(std::vector<std::string>* args, std::string* why) override {
    if (!zrtest::HaveSimRtsp()) {
      *why = "needs /usr/bin/python3 with gi (GstRtspServer)";
      return false;
    }
    xvfb_ = std::make_unique<zrtest::OwnXvfb>(opengl_ ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"-extension", "GLX"});  // sets $DISPLAY
    camera_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{});
    if (!xvfb_->ok() || camera_->port() == 0) {
      *why = "Xvfb or the RTSP simulator did not start";
      return false;
    }
    *args = {camera_->url("/h264-pcmu")};
    return true;
  }
  bool opengl_;
  std::unique_ptr<zrtest::OwnXvfb> xvfb_;
  std::unique_ptr<zrtest::SimRtsp> camera_;
};

struct Cloud : World {
  bool Start(std::vector<std::string>* args, std::string* why) override {
    if (!sim_.Start()) {  // its key reaches the child through the environment
      *why = "simcloud did not start";
      return false;
    }
    *args = {sim_.UserApiUrl(), cloudtest::kUser, cloudtest::kPassword, cloudtest::kAppKey,
             cloudtest::kAppSecret};
    return true;
  }
  ~Cloud() override { unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY"); }
  cloudtest::SimCloud sim_;
};

// The NAT servers and a camera peer answering device commands, on loopback.
struct P2p : World {
  bool Start(std::vector<std::string>* args, std::string* why) override {
    *why = "the P2P simulators did not start";
    if (!server_.Start("tools/p2psim/nat_server.py",
                       {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0", "--log", server_log_},
                       10))
      return false;
    const std::string state = p2ptest::Control(server_.port(), "{}");
    const std::string key = "\"servers\": [\"127.0.0.2:";
    const size_t at = state.find(key);
    if (at == std::string::npos) return false;
    const int server_port = std::atoi(state.c_str() + at + key.size());
    if (!camera_.Start("tools/p2psim/camera_peer.py",
                       {"--bind", "127.0.0.5", "--server", "127.0.0.2:" + std::to_string(server_port), "--peer-id",
                        kPeer, "--log", camera_log_, "--tunnel-token", kToken, "--dev-pass", "secret",
                        "--device-modulus-file", modulus_file_},
                       10))
      return false;
    std::ifstream in(modulus_file_);
    std::string modulus;
    std::getline(in, modulus);
    if (modulus.size() != 128) return false;
    if (!zrtest::WaitUntil([&] { return p2ptest::Control(server_.port(), "{}").find(kPeer) != std::string::npos; },
                           10000))
      return false;
    setenv("ZRONVIF_DEVICE_RSA_PUBLIC_KEY", modulus.c_str(), 1);
    setenv("ZRONVIF_C2D_TUNNEL_TOKEN", kToken, 1);
    setenv("ZRONVIF_P2P_SERVER", ("127.0.0.2:" + std::to_string(server_port)).c_str(), 1);
    *args = {kPeer};
    return true;
  }
  ~P2p() override {
    for (const char* name : {"ZRONVIF_DEVICE_RSA_PUBLIC_KEY", "ZRONVIF_C2D_TUNNEL_TOKEN", "ZRONVIF_P2P_SERVER"})
      unsetenv(name);
    camera_.Stop();
    server_.Stop();
    for (const std::string& path : {server_log_, camera_log_, modulus_file_}) std::remove(path.c_str());
  }
  static constexpr char kPeer[] = "CAM0001";
  static constexpr char kToken[] = "Tk3nForTests0123";
  zrtest::SimProcess server_, camera_;
  std::string server_log_ = p2ptest::TempLog("exit-server"), camera_log_ = p2ptest::TempLog("exit-camera"),
              modulus_file_ = p2ptest::TempLog("exit-modulus");
};

// Every world at once: the child's arguments are theirs in this order.
struct Everything : World {
  bool Start(std::vector<std::string>* args, std::string* why) override {
    for (World* world : std::initializer_list<World*>{&device_, &play_, &cloud_, &p2p_}) {
      std::vector<std::string> more;
      if (!world->Start(&more, why)) return false;
      args->insert(args->end(), more.begin(), more.end());
    }
    return true;
  }
  Device device_;
  Play play_{true};
  Cloud cloud_;
  P2p p2p_;
};

struct ExitCase {
  const char* name;
  const char* state;
  std::function<std::unique_ptr<World>()> world;
  int rounds;  // children run one after another in the same world
  std::vector<std::string> lead = {};  // the child's arguments before the world's
  bool signalled = false;  // ended by SIGUSR1 once READY, not by returning
  // How long the child may take to end. A process holding every layer at
  // once ends in about a second, but under AddressSanitizer its exit (the
  // leak check scanning it among it) took up to 4.5 s on a loaded machine.
  int end_seconds = 5;
};

std::vector<ExitCase> Cases() {
  const auto device = [] { return std::make_unique<Device>(); };
  const auto everything = [] { return std::make_unique<Everything>(); };
  const auto software_play = [] { return std::make_unique<Play>(false); };
  return {
      {"idle", "idle", [] { return std::make_unique<Idle>(); }, 1},
      {"device", "device", device, 1},
      // The end lands at several points of the device's configuration, while
      // its replies are parsed.
      {"device_at_30ms", "device_at", device, 3, {"30"}},
      {"device_at_100ms", "device_at", device, 3, {"100"}},
      {"device_at_400ms", "device_at", device, 3, {"400"}},
      {"device_at_1000ms", "device_at", device, 3, {"1000"}},
      {"everything_at_300ms", "everything", everything, 3, {"300"}, false, 15},
      {"everything_at_1500ms", "everything", everything, 3, {"1500"}, false, 15},
      // exit from a signal handler that interrupted a library call.
      {"signal_in_call", "signal_in_call", device, 5, {}, true},
      // A child of fork ends at once, whether it calls the library or not.
      {"fork_exit", "fork_exit", software_play, 1},
      {"fork_play", "fork_play", software_play, 1},
      {"play", "play", software_play, 1},
      // libXau frees its authority file name at exit: a connection being
      // opened on a library thread then finishes first.
      {"x_open_at_exit", "x_open_at_exit", software_play, 3},
      // An exit that frees GL state under a frame being drawn crashed in
      // about one run of five: enough rounds that such a fault shows.
      {"play_opengl", "play_opengl", [] { return std::make_unique<Play>(true); }, 12},
      // The same, ending the library (or stopping the play) from an exit
      // handler that runs once the GL libraries' own have freed their state.
      {"play_uninit_at_exit", "play_uninit_at_exit", [] { return std::make_unique<Play>(true); }, 12},
      {"play_stopped_at_exit", "play_stopped_at_exit", [] { return std::make_unique<Play>(true); }, 12},
      // Ended by a signal handler's exit while the main thread releases a
      // renderer in ZRCliStopPlay: it hung every time.
      {"play_signal_in_stop", "play_signal_in_stop", [] { return std::make_unique<Play>(true); }, 3},
      {"cloud", "cloud", [] { return std::make_unique<Cloud>(); }, 1},
      {"p2p", "p2p", [] { return std::make_unique<P2p>(); }, 1},
  };
}

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class LibraryExit : public ::testing::TestWithParam<ExitCase> {};

// What a sanitizer writes when it finds a fault.
bool HasSanitizerReport(const std::string& text) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error:"})
    if (text.find(mark) != std::string::npos) return true;
  return false;
}

// The file the children write their error output to, while it lives.
struct ChildErrors {
  ChildErrors() { setenv("ZR_EXIT_CHILD_STDERR", path.c_str(), 1); }
  ~ChildErrors() {
    unsetenv("ZR_EXIT_CHILD_STDERR");
    std::remove(path.c_str());
  }
  std::string Text() const {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = p2ptest::TempLog("exit-child-stderr");
};

// The child says READY as it returns from main; from then on it has 5 s to
// end (a case may allow more), and it ends as a program that returned 0 does, with no fault found by
// a sanitizer on the way.
TEST_P(LibraryExit, ReturningFromMainEndsTheProcess) {
  unsetenv("ZRONVIF_P2P_SERVER");
  std::unique_ptr<World> world = GetParam().world();
  std::vector<std::string> extra;
  std::string why;
  ZR_SKIP_MISSING_IF(!world->Start(&extra, &why)) << why;
  std::vector<std::string> args = {ZR_EXIT_CHILD, GetParam().state};
  args.insert(args.end(), GetParam().lead.begin(), GetParam().lead.end());
  args.insert(args.end(), extra.begin(), extra.end());
  const ChildErrors errors;
  for (int round = 1; round <= GetParam().rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string line;
    const pid_t child = zrtest::StartChildForLine(args, 1, false, 60, &line);
    ASSERT_GT(child, 0) << "the child reached no state";
    if (line != "READY\n") zrtest::StopChild(child);
    ASSERT_EQ(line, "READY\n") << errors.Text();
    if (GetParam().signalled) kill(child, SIGUSR1);
    int status = 0;
    const bool ended = zrtest::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                         GetParam().end_seconds * 1000);
    if (!ended) zrtest::StopChild(child);
    ASSERT_TRUE(ended) << "still running " << GetParam().end_seconds << " s after returning from main (or exit)";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << errors.Text();
    const std::string output = errors.Text();
    EXPECT_FALSE(HasSanitizerReport(output)) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(States, LibraryExit, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace

// Linked into every test program: a test that runs much longer than any test
// should is stopped before the test runner's own time limit kills it without a
// word. Every thread's stack is printed first (by gdb, when it is installed),
// so that a hang seen once in a long run can be found from its log alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Below the runner's 300 s per test, leaving time for the stacks.
constexpr int kDefaultLimitSeconds = 250;
constexpr char kGdb[] = "/usr/bin/gdb";

int LimitSeconds() {
  const char* text = std::getenv("ZR_TEST_HANG_SECONDS");
  const int given = text ? std::atoi(text) : 0;
  return given > 0 ? given : kDefaultLimitSeconds;
}

// Has gdb print every thread's stack of this process to stderr; bounded by
// coreutils' timeout, since gdb may itself get stuck on a broken process.
void PrintAllStacks() {
  if (access(kGdb, X_OK) != 0) {
    std::fprintf(stderr, "(no %s: thread stacks not printed)\n", kGdb);
    return;
  }
  const std::string pid = std::to_string(getpid());
  const pid_t child = fork();
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execl("/usr/bin/timeout", "timeout", "60", kGdb, "-p", pid.c_str(), "-batch", "-nx", "-ex",
          "thread apply all bt", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
}

class HangWatchdog : public ::testing::EmptyTestEventListener {
public:
  // Started before any suite's set-up, so that thread counts taken there
  // already include it.
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    // Lets gdb, a child, attach to this process where ptrace is restricted.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    thread_ = std::thread([this] { Watch(); });
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard<std::mutex> hold(lock_);
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = Clock::now() + std::chrono::seconds(LimitSeconds());
    armed_ = true;
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = false;
    changed_.notify_all();
  }

private:
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (quit_) return;
      if (!armed_) {
        changed_.wait(hold);
        continue;
      }
      if (changed_.wait_until(hold, deadline_) == std::cv_status::no_timeout || !armed_ ||
          Clock::now() < deadline_)
        continue;
      std::fprintf(stderr, "\n%s still runs after %d s: every thread's stack follows, then an abort\n",
                   name_.c_str(), LimitSeconds());
      std::fflush(stdout);
      std::fflush(stderr);
      PrintAllStacks();
      std::abort();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::thread thread_;
  std::string name_;
  Clock::time_point deadline_{};
  bool armed_ = false;
  bool quit_ = false;
};

// Registered before main() runs; the listener list owns it.
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatchdog);
  return true;
}();

}  // namespace

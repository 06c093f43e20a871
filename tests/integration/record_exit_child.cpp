// An application that records a play into an AVI file and ends while the
// recording runs, without ZRCStopRecord, ZRCliStopPlay or ZRCliUnInit:
//   record_exit_child HOW FROM MS URL PATH ERRORS
// HOW is how it ends: "return" (from main), "exit" (exit(0) on the main
// thread), "_exit" (_exit(0)) or "kill" (SIGKILL). It plays URL without a
// window, starts recording into PATH and records MS milliseconds from FROM:
// "start" (ZRCStartRecord) or "frame" (once the file holds its first frame,
// which it waits for), then prints "READY" and ends; "FAILED <what>" and 2
// when it got no recording within 30 s. Its error output (a sanitizer's
// report at exit among it) goes to the file ERRORS.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ZROnvif.h"

namespace {

// The play's connection result. Library threads may still deliver events
// while the process exits: the record is never destroyed.
struct Connection {
  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;
  int status = -1;

  static void Callback(void* user, intptr_t, int code, int status, int, const void*, int) {
    if (code != CB_RES_STARTPLAY) return;
    auto* self = static_cast<Connection*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    self->answered = true;
    self->status = status;
    self->changed.notify_all();
  }
  bool Connected() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::seconds(30), [&] { return answered; });
    return answered && status == 0;
  }
};

int Failed(const std::string& what) {
  std::printf("FAILED %s\n", what.c_str());
  std::fflush(stdout);
  return 2;
}

bool HoldsAFrame(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return Failed("usage: HOW FROM MS URL PATH ERRORS");
  const std::string how = argv[1];
  const std::string from = argv[2];
  const int ms = std::atoi(argv[3]);
  const char* url = argv[4];
  const std::string path = argv[5];
  const int errors = open(argv[6], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errors < 0 || dup2(errors, 2) < 0) return Failed(std::string("stderr to ") + argv[6]);
  close(errors);
  if (how != "return" && how != "exit" && how != "_exit" && how != "kill") return Failed("unknown end " + how);
  if (from != "start" && from != "frame") return Failed("unknown start " + from);

  auto* connection = new Connection;  // kept: see Connection
  ZRCliInit();
  ZRCliSetCallback(&Connection::Callback, connection);
  const ZRHandle play = ZRCliStartPlayUrl(url, "", "", "", 0);
  if (!play || !connection->Connected()) return Failed("play");
  if (ZRCStartRecord(play, path.c_str()) != 1) return Failed("ZRCStartRecord");
  // The file begins at the stream's next key frame; from "frame", the
  // recording's time counts from there.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (from == "frame" && !HoldsAFrame(path)) {
    if (std::chrono::steady_clock::now() > limit) return Failed("no frame in the file");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The recording's length is what the test varies: the pause is the recording.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::printf("READY\n");
  std::fflush(stdout);
  if (how == "exit") std::exit(0);
  if (how == "_exit") _exit(0);
  if (how == "kill") raise(SIGKILL);
  return 0;  // without ZRCStopRecord, ZRCliStopPlay or ZRCliUnInit
}

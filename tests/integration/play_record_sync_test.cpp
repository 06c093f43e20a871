// A recording reaches the disk while it runs, and the disk never holds up the
// play: the process's fdatasync is taken over here, noting each sync (which
// file, its size as the sync began, the thread) and holding syncs while a test
// asks, like a slow disk. Plays through the exports against the simulated
// camera's RTSP server, without a window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/ZROnvif.h"
#include "tests/support/ffprobe.h"
#include "tests/support/needs.h"
#include "tests/support/play_events.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

struct Sync {
  dev_t device;
  ino_t inode;
  off_t size;  // the file's size as the sync began
  pid_t thread;
};

// What the interposed fdatasync saw. Never destroyed: a library thread may
// still sync while the process exits.
struct SyncLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Sync> syncs;
  bool holding = false;  // syncs wait until the test releases them
  int held = 0;          // syncs waiting now
};

SyncLog& Log() {
  static auto* log = new SyncLog;
  return *log;
}

// A held sync gives up after this long: the test has failed by then.
constexpr auto kLongestHold = std::chrono::seconds(60);

void HoldSyncs(bool hold) {
  SyncLog& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  log.holding = hold;
  log.changed.notify_all();
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) st.st_size = -1;
  return st;
}

// The syncs of the file at `path` so far.
std::vector<Sync> SyncsOf(const std::string& path) {
  const struct stat file = StatOf(path);
  std::vector<Sync> out;
  SyncLog& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  for (const Sync& s : log.syncs)
    if (s.device == file.st_dev && s.inode == file.st_ino) out.push_back(s);
  return out;
}

// A sync of the file began when it held at least `size` bytes.
bool SyncedAtLeast(const std::string& path, off_t size) {
  for (const Sync& s : SyncsOf(path))
    if (s.size >= size) return true;
  return false;
}

int HeldSyncs() {
  SyncLog& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  return log.held;
}

bool ThreadExists(pid_t tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

}  // namespace

// The library's syncs reach this one first.
extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  struct stat st {};
  fstat(fd, &st);
  SyncLog& log = Log();
  {
    std::unique_lock<std::mutex> guard(log.lock);
    log.syncs.push_back({st.st_dev, st.st_ino, st.st_size, static_cast<pid_t>(syscall(SYS_gettid))});
    ++log.held;
    log.changed.notify_all();
    log.changed.wait_for(guard, kLongestHold, [&] { return !log.holding; });
    --log.held;
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

class PlayRecordSync : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
    ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpegTools()) << "ffmpeg and ffprobe are absent";
    temp_ = std::make_unique<zrtest::TempDir>("zr_record_sync");
    ASSERT_TRUE(temp_->ok());
    {
      // Files are told apart by their inodes, which a new file may reuse.
      std::lock_guard<std::mutex> guard(Log().lock);
      Log().syncs.clear();
    }
    camera_ = std::make_unique<zrtest::SimRtsp>(std::vector<std::string>{});
    ASSERT_GT(camera_->port(), 0) << "the RTSP simulator did not start";
    session_ = std::make_unique<zrtest::ExportsSession>(&events_);
    ASSERT_TRUE(session_->ok());
    play_ = ZRCliStartPlayUrl(camera_->url("/h264-pcmu").c_str(), "", "", "", 0);
    ASSERT_NE(play_, 0);
    // A play that did not connect records nothing: the tests' first start says so.
    ASSERT_TRUE(events_.Wait(play_, CB_RES_STARTPLAY, 15000)) << "no connection result";
  }
  void TearDown() override {
    HoldSyncs(false);
    if (play_) ZRCliStopPlay(play_);
    session_.reset();
    camera_.reset();
    temp_.reset();
  }
  // Every frame decodes and nothing in the file is damaged.
  static std::string DecodeErrors(const std::string& avi) {
    return zrtest::Shell("/usr/bin/ffmpeg -nostdin -v error -i '" + avi + "' -f null - 2>&1");
  }

  zrtest::PlayEvents events_;
  std::unique_ptr<zrtest::TempDir> temp_;
  std::unique_ptr<zrtest::SimRtsp> camera_;
  std::unique_ptr<zrtest::ExportsSession> session_;
  ZRHandle play_ = 0;
};

TEST_F(PlayRecordSync, WhatWasCommittedIsSyncedAboutOnceASecondAndOnceMoreAtTheClose) {
  const std::string avi = temp_->File("synced.avi");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(ZRCStartRecord(play_, avi.c_str()), 1);
  // The first frame reaches the file, then the disk.
  ASSERT_TRUE(zrtest::WaitUntil([&] { return StatOf(avi).st_size > 0; }, 15000)) << "nothing recorded";
  const off_t first = StatOf(avi).st_size;
  EXPECT_TRUE(zrtest::WaitUntil([&] { return SyncedAtLeast(avi, first); }, 5000))
      << "the first commit of " << first << " bytes was not synced";
  // Later commits follow.
  ASSERT_TRUE(zrtest::WaitUntil([&] { return StatOf(avi).st_size > first; }, 10000)) << "no second commit";
  const off_t later = StatOf(avi).st_size;
  EXPECT_TRUE(zrtest::WaitUntil([&] { return SyncedAtLeast(avi, later); }, 5000))
      << "the commit that made " << later << " bytes was not synced";

  ASSERT_EQ(ZRCStopRecord(play_), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The finished file, index and all, is synced once more.
  const off_t finished = StatOf(avi).st_size;
  ASSERT_TRUE(zrtest::WaitUntil([&] { return SyncedAtLeast(avi, finished); }, 5000))
      << "the finished file of " << finished << " bytes was not synced";
  const std::vector<Sync> syncs = SyncsOf(avi);
  // At most one a second while it recorded, and the last one.
  EXPECT_LE(static_cast<double>(syncs.size()), seconds + 2) << syncs.size() << " syncs in " << seconds << " s";
  // The thread that synced ends once no recording is left.
  const pid_t syncer = syncs.back().thread;
  EXPECT_TRUE(zrtest::WaitUntil([&] { return !ThreadExists(syncer); }, 5000)) << "the syncing thread still runs";
  EXPECT_EQ(DecodeErrors(avi), "");
}

TEST_F(PlayRecordSync, ASyncThatHangsHoldsUpNeitherThePlayNorTheStop) {
  const std::string avi = temp_->File("slow_disk.avi");
  HoldSyncs(true);
  ASSERT_EQ(ZRCStartRecord(play_, avi.c_str()), 1);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return HeldSyncs() > 0; }, 15000)) << "no sync began";
  // While the disk does not answer, the play goes on writing: two more commits.
  const off_t at_hold = StatOf(avi).st_size;
  ASSERT_TRUE(zrtest::WaitUntil([&] { return StatOf(avi).st_size > at_hold; }, 10000))
      << "nothing committed past " << at_hold << " bytes while a sync hung";
  const off_t next = StatOf(avi).st_size;
  ASSERT_TRUE(zrtest::WaitUntil([&] { return StatOf(avi).st_size > next; }, 10000))
      << "nothing committed past " << next << " bytes while a sync hung";
  EXPECT_EQ(SyncsOf(avi).size(), 1u) << "the asked syncs gather behind the one that hangs";

  HoldSyncs(false);
  ASSERT_EQ(ZRCStopRecord(play_), 0);
  const off_t finished = StatOf(avi).st_size;
  EXPECT_TRUE(zrtest::WaitUntil([&] { return SyncedAtLeast(avi, finished); }, 5000))
      << "the finished file was not synced";
  EXPECT_EQ(DecodeErrors(avi), "");
  const std::string probe = zrtest::ProbeStream(avi, "v", "nb_frames,nb_read_frames", "-count_frames");
  EXPECT_GT(zrtest::IntField(probe, "nb_read_frames"), 25) << probe;
}

TEST_F(PlayRecordSync, TheStopDoesNotWaitForAHangingSync) {
  const std::string avi = temp_->File("stopped.avi");
  HoldSyncs(true);
  ASSERT_EQ(ZRCStartRecord(play_, avi.c_str()), 1);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return HeldSyncs() > 0; }, 15000)) << "no sync began";
  // The stop runs under the lock the play's decoding takes: it hands the
  // file's last sync over and returns.
  std::atomic<bool> stopped{false};
  std::atomic<int> result{1};
  std::thread stopper([&] {
    result.store(ZRCStopRecord(play_));
    stopped.store(true);
  });
  const bool in_time = zrtest::WaitUntil([&] { return stopped.load(); }, 5000);
  EXPECT_TRUE(in_time) << "the stop waited for the disk";
  EXPECT_EQ(HeldSyncs(), 1) << "the stop returned after the sync was let go";
  HoldSyncs(false);
  stopper.join();
  EXPECT_EQ(result.load(), 0);
  // Then the finished file is synced.
  const off_t finished = StatOf(avi).st_size;
  EXPECT_TRUE(zrtest::WaitUntil([&] { return SyncedAtLeast(avi, finished); }, 5000))
      << "the finished file was not synced";
  EXPECT_EQ(DecodeErrors(avi), "");
}

}  // namespace

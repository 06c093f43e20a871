// A recording that runs when its process ends keeps what was recorded up to
// about its last second: a child (record_exit_child.cpp) records a play of
// the simulated camera and ends without stopping anything, by returning from
// main, exit, _exit or SIGKILL; FFmpeg then reads the file without an error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ffprobe.h"
#include "tests/support/needs.h"
#include "tests/support/rtsp_simcam.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

struct EndCase {
  const char* how;   // the child's way to end
  const char* from;  // "frame": the recording's time counts from its first frame in the file
                     // (the stream's next key frame); "start": from ZRCStartRecord
  int record_ms;     // how long it records
  int least_frames;  // video frames the file must hold (the camera sends 25 a second)
  const char* name;
};

const EndCase kCases[] = {
    {"return", "start", 1500, 1, "ReturnOneAndAHalfSecondsAfterTheStart"},
    {"return", "frame", 1500, 1, "ReturnAfterOneAndAHalfSeconds"},
    {"return", "frame", 6000, 100, "ReturnAfterSixSeconds"},
    {"exit", "frame", 1500, 1, "ExitAfterOneAndAHalfSeconds"},
    {"exit", "frame", 6000, 100, "ExitAfterSixSeconds"},
    {"_exit", "frame", 1500, 1, "UnderscoreExitAfterOneAndAHalfSeconds"},
    {"_exit", "frame", 6000, 100, "UnderscoreExitAfterSixSeconds"},
    {"kill", "frame", 6000, 100, "KillAfterSixSeconds"},
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// What a sanitizer writes when it finds a fault.
bool HasSanitizerReport(const std::string& text) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error:"})
    if (text.find(mark) != std::string::npos) return true;
  return false;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RecordingAtExit : public ::testing::TestWithParam<EndCase> {};

TEST_P(RecordingAtExit, KeepsWhatWasRecorded) {
  const EndCase& c = GetParam();
  ZR_SKIP_MISSING_IF(!zrtest::HaveSimRtsp()) << "needs /usr/bin/python3 with gi (GstRtspServer)";
  ZR_SKIP_MISSING_IF(!zrtest::HaveFfmpegTools()) << "ffmpeg and ffprobe are absent";
  zrtest::TempDir dir("zr_record_exit");
  ASSERT_TRUE(dir.ok());
  zrtest::SimRtsp camera({});
  ASSERT_GT(camera.port(), 0) << "the RTSP simulator did not start";
  const std::string avi = dir.File("cut.avi");
  const std::string errors = dir.File("child-stderr");
  const std::vector<std::string> args = {ZR_RECORD_EXIT_CHILD, c.how, c.from, std::to_string(c.record_ms),
                                         camera.url("/h264-pcmu"), avi, errors};

  std::string line;
  const pid_t child = zrtest::StartChildForLine(args, 1, false, 60, &line);
  ASSERT_GT(child, 0) << "the child reached no state\n" << FileText(errors);
  if (line != "READY\n") zrtest::StopChild(child);
  ASSERT_EQ(line, "READY\n") << FileText(errors);
  int status = 0;
  const bool ended = zrtest::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000);
  if (!ended) zrtest::StopChild(child);
  ASSERT_TRUE(ended) << "still running 10 s after it began to end";
  if (std::string(c.how) == "kill") {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  const std::string child_errors = FileText(errors);
  EXPECT_FALSE(HasSanitizerReport(child_errors)) << child_errors;

  // Every frame decodes, the sound too, and nothing in the file is damaged.
  const std::string decode = zrtest::Shell("/usr/bin/ffmpeg -nostdin -v error -i '" + avi + "' -f null - 2>&1");
  EXPECT_EQ(decode, "") << "decoding the file";
  const std::string probe = zrtest::Shell(
      zrtest::FfprobeCommand("-count_frames -select_streams v -show_entries stream=nb_frames,nb_read_frames "
                             "-of default=noprint_wrappers=1",
                             avi) +
      " 2>&1");
  const int read = zrtest::IntField(probe, "nb_read_frames");
  EXPECT_GE(read, c.least_frames) << probe;
  // The header's count is kept as the frames reach the file: never more than it holds.
  const int counted = zrtest::IntField(probe, "nb_frames");
  EXPECT_GT(counted, 0) << probe;
  EXPECT_LE(counted, read) << probe;
}

INSTANTIATE_TEST_SUITE_P(Ends, RecordingAtExit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Starts ffmpeg processes that each read an RTSP stream over TCP for a set time and throw the
 * decoded output away, and reads back how many frames one of them has done. StartFfmpegClients
 * gives each client its own progress file, and FfmpegProgressFrames reads those files while the
 * clients run or after they end. The function does not wait on the children; the returned pids are
 * the caller's to reap.
 */
#include "tests/support/ffmpeg_clients.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zrtest {

namespace {
// Shared by every call and atomic, so concurrent calls never pick the same number; with the pid it
// makes each path unique, as in /tmp/zr-ffmpeg-progress-4242-0, then -1, and so on.
std::atomic<int> progress_files{0};
}

std::vector<pid_t> StartFfmpegClients(const std::string& url, int n, int seconds,
                                      const std::vector<std::string>& input_options,
                                      const std::vector<std::string>& output_options,
                                      std::vector<std::string>* progress) {
  std::vector<pid_t> pids;
  const std::string limit = std::to_string(seconds);
  for (int i = 0; i < n; ++i) {
    progress->push_back("/tmp/zr-ffmpeg-progress-" + std::to_string(getpid()) + "-" +
                        std::to_string(progress_files++));
    // Built before the fork: the child only duplicates descriptors and execs.
    std::vector<std::string> args = {kFfmpegPath, "-nostdin", "-loglevel", "error"};
    args.insert(args.end(), input_options.begin(), input_options.end());
    // Options placed before -i apply to the input, so input_options must come first.
    for (const std::string& a : {std::string("-rtsp_transport"), std::string("tcp"), std::string("-i"),
                                 url, std::string("-t"), limit})
      args.push_back(a);
    args.insert(args.end(), output_options.begin(), output_options.end());
    for (const std::string& a : {std::string("-progress"), progress->back(), std::string("-f"),
                                 std::string("null"), std::string("-")})
      args.push_back(a);
    std::vector<char*> argv;
    // argv points into the strings in args, so args must stay alive until execv.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // The child's stdin, stdout and stderr all go to /dev/null.
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(kFfmpegPath, argv.data());
      // Reached only when execv failed.
      _exit(127);
    }
    // A failed fork (-1) adds no pid, so the result can be shorter than n while `progress` still
    // received n names.
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

long FfmpegProgressFrames(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[256];
  long frames = 0;
  // ffmpeg writes a new frame= line with each progress block, so the last one read is the latest
  // count.
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "frame=", 6) == 0) frames = atol(line + 6);
  fclose(f);
  return frames;
}

}  // namespace zrtest

#include "tests/support/test_env.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <thread>

namespace zrtest {

#if defined(__SANITIZE_THREAD__)
namespace {
// ThreadSanitizer starts a helper thread of its own when a program makes its
// first thread; make it start now, so that counts taken before and after a
// test's threads agree.
const bool sanitizer_helper_started = [] {
  std::thread([] {}).join();
  return true;
}();
}  // namespace
#endif

namespace {
// Entries of a /proc folder, without "." and "..", or -1.
int EntryCount(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}
}  // namespace

int ProcessThreadCount() { return EntryCount("/proc/self/task"); }

// The descriptor that reads the folder is among the entries: leave it out.
int ProcessFdCount() { return EntryCount("/proc/self/fd") - 1; }

long ProcessRssKb() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
  fclose(status);
  return kb;
}

long ProcessPeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace zrtest

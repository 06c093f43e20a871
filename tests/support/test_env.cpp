#include "tests/support/test_env.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return ids;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(atol(entry->d_name)));
  closedir(dir);
  return ids;
}

bool ThreadsGone(const std::set<pid_t>& ids) {
  const std::set<pid_t> now = ThreadIds();
  for (pid_t id : ids)
    if (now.count(id)) return false;
  return true;
}

pid_t ThisThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

long ThreadBlockedSyscall(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return -1;
  char word[32] = {};
  const bool read = fscanf(file, "%31s", word) == 1;
  fclose(file);
  // "running", or the number followed by the arguments.
  if (!read || word[0] < '0' || word[0] > '9') return -1;
  return atol(word);
}

namespace {
// The number after "Key:" in a status file, or `missing`.
long StatusNumber(const std::string& path, const char* key, long missing) {
  FILE* status = fopen(path.c_str(), "r");
  if (!status) return missing;
  char line[256];
  long value = missing;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, status))
    if (strncmp(line, key, n) == 0 && line[n] == ':') {
      value = atol(line + n + 1);
      break;
    }
  fclose(status);
  return value;
}
}  // namespace

long ThreadVoluntarySwitches(pid_t tid) {
  return StatusNumber("/proc/self/task/" + std::to_string(tid) + "/status", "voluntary_ctxt_switches", -1);
}

long ProcStatusKb(pid_t pid, const char* key) {
  const std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
  return StatusNumber(path, key, 0);
}

long ProcessRssKb() { return ProcStatusKb(0, "VmRSS"); }

long ProcessPeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

}  // namespace zrtest

#include "tests/support/test_env.h"

#include <dirent.h>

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

int ProcessThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace zrtest

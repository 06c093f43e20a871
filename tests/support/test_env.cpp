#include "tests/support/test_env.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

namespace zrtest {

std::string FixturesDir() {
  if (const char* dir = std::getenv("ZR_FIXTURES_DIR")) return dir;
  std::string dir = std::string(ZR_SOURCE_DIR) + "/../shared/fixtures";
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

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

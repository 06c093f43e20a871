/*
 * Finds the recorded-fixtures folder (ZR_FIXTURES_DIR when set, else the shared folder beside the
 * source tree when it exists) and reads files whole.
 */
#include "tests/support/fixtures.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zrtest {

std::string FixturesDir() {
  // The environment value is used as given, without checking that it exists.
  if (const char* dir = std::getenv("ZR_FIXTURES_DIR")) return dir;
  std::string dir = std::string(ZR_SOURCE_DIR) + "/../shared/fixtures";
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

std::string FixturesDir(const std::string& subfolder) {
  std::string dir = FixturesDir();
  if (dir.empty() || subfolder.empty()) return dir;
  return dir + "/" + subfolder;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened yields an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace zrtest

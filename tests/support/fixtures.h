#pragma once
// The recorded camera replies (see ../shared/fixtures/README): found through
// ZR_FIXTURES_DIR, else beside the source tree. A user's clone has none, so
// the tests that read them skip, all with the same message.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/needs.h"

namespace zrtest {

inline constexpr const char kFixturesAbsent[] =
    "recorded camera replies (ZR_FIXTURES_DIR or ../shared/fixtures) are absent";

// The fixtures folder, or "" when it is absent.
std::string FixturesDir();
// A subfolder of it ("onvif", "rtsp"), or "" when the fixtures are absent.
std::string FixturesDir(const std::string& subfolder);
// A whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace zrtest

// In a test body: declares `var` as the fixtures subfolder `subfolder` (""
// for the folder itself), or skips the test when the fixtures are absent.
#define ZR_FIXTURES_OR_SKIP(var, subfolder)          \
  const std::string var = zrtest::FixturesDir(subfolder); \
  ZR_SKIP_MISSING_IF(var.empty()) << zrtest::kFixturesAbsent

#pragma once
// Small helpers shared by the tests.
#include <string>

namespace zrtest {
// The recorded camera replies folder, or "" when it is absent (a user's clone).
std::string FixturesDir();
// Threads of this process right now.
int ProcessThreadCount();
}  // namespace zrtest

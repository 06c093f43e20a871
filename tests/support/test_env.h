#pragma once
// Small helpers shared by the tests.
#include "tests/support/fixtures.h"

namespace zrtest {
// Threads of this process right now.
int ProcessThreadCount();
}  // namespace zrtest

#pragma once
// Small helpers shared by the tests.
#include "tests/support/fixtures.h"

namespace zrtest {
// Threads of this process right now.
int ProcessThreadCount();
// Open file descriptors of this process right now.
int ProcessFdCount();
// Resident memory of this process right now, and the most it ever had, in KiB.
long ProcessRssKb();
long ProcessPeakRssKb();
}  // namespace zrtest

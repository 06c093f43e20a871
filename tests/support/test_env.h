#pragma once
// Small helpers shared by the tests.
#include <sys/resource.h>
#include <sys/types.h>

#include "tests/support/fixtures.h"

namespace zrtest {
// Threads of this process right now.
int ProcessThreadCount();
// Open file descriptors of this process right now.
int ProcessFdCount();
// A "Key:   123 kB" line of /proc/<pid>/status in KiB (pid 0: this process);
// 0 when unreadable.
long ProcStatusKb(pid_t pid, const char* key);
// Resident memory of this process right now, and the most it ever had, in KiB.
long ProcessRssKb();
long ProcessPeakRssKb();
// User plus system CPU seconds of a usage record.
double CpuSeconds(const rusage& usage);
// This process's CPU seconds so far.
double ProcessCpuSeconds();
}  // namespace zrtest

#pragma once
// Small helpers shared by the tests.
#include <sys/resource.h>
#include <sys/types.h>

#include <set>

#include "tests/support/fixtures.h"

namespace zrtest {
// Threads of this process right now.
int ProcessThreadCount();
// Open file descriptors of this process right now.
int ProcessFdCount();
// The ids of this process's threads right now.
std::set<pid_t> ThreadIds();
// True when none of these threads of this process is left.
bool ThreadsGone(const std::set<pid_t>& ids);
// The calling thread's id, as /proc/self/task names it.
pid_t ThisThreadId();
// The number of the system call a thread of this process is blocked in; -1
// while it runs (or when it is gone).
long ThreadBlockedSyscall(pid_t tid);
// How often a thread of this process has given up the processor of its own
// accord (to sleep or wait) so far; -1 when it is gone.
long ThreadVoluntarySwitches(pid_t tid);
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

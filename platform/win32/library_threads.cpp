#include "platform/win32/library_threads.h"

#include <pthread.h>

#include <atomic>

namespace {

std::atomic<int> g_started{0};
std::atomic<bool> g_forked{false};

void MarkChildOfFork() { g_forked.store(true); }

// Registered when the library is loaded, before any thread of it exists.
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, MarkChildOfFork);

}  // namespace

void LibraryThreadsStarted() { g_started.fetch_add(1); }

void LibraryThreadsStopped() { g_started.fetch_sub(1); }

bool LibraryThreadsMayRun() { return g_started.load() > 0 || g_forked.load(); }

bool InChildOfFork() { return g_forked.load(); }

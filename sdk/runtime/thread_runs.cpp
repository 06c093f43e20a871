/*
 * Start and Stop advance the shared counter with compare-and-swap loops, so racing calls flip its
 * parity at most once.
 */
#include "sdk/runtime/thread_runs.h"

ThreadRuns::Run ThreadRuns::Start() {
  Run seen = counter_.load();
  while ((seen & 1) == 0 && !counter_.compare_exchange_weak(seen, seen + 1)) {
  }
  // Example: counter 4 becomes 5 and 5 is returned; if it is already 5, Start returns 5 unchanged.
  return (seen & 1) != 0 ? seen : seen + 1;
}

bool ThreadRuns::Stop() {
  Run seen = counter_.load();
  while ((seen & 1) != 0 && !counter_.compare_exchange_weak(seen, seen + 1)) {
  }
  return (seen & 1) != 0;
}

#pragma once
// No exception may cross the C interface: an export that meets one answers
// with its failure value. In a child of fork every export answers with it at
// once: the parent's threads are not there, and the locks and states they
// held stay as they were at the fork.
#include <utility>

#include "platform/win32/library_threads.h"

template <class Result, class Body>
Result ExportGuard(Result on_failure, Body&& body) noexcept {
  if (InChildOfFork()) return on_failure;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return on_failure;
  }
}

template <class Body>
void ExportGuardVoid(Body&& body) noexcept {
  if (InChildOfFork()) return;
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

#pragma once
// No exception may cross the C interface: an export that meets one answers
// with its failure value.
#include <utility>

template <class Result, class Body>
Result ExportGuard(Result on_failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return on_failure;
  }
}

template <class Body>
void ExportGuardVoid(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

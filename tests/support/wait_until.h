#pragma once
// A bounded wait on a condition a test can only look at (a counter, a state,
// a file the library or a simulator writes): true as soon as it holds, false
// once `ms` have passed without it.
#include <chrono>
#include <functional>
#include <thread>

namespace zrtest {

inline bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace zrtest

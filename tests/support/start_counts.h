#pragma once
// The process's descriptors and threads as a test found them, and a bounded
// wait for the process to be back to them once the library has ended.
#include <string>

#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace zrtest {

struct StartCounts {
  int fds = 0;
  int threads = 0;

  void Take() {
    fds = ProcessFdCount();
    threads = ProcessThreadCount();
  }
  bool BackWithin(int ms) const {
    return WaitUntil([&] { return ProcessFdCount() <= fds && ProcessThreadCount() <= threads; }, ms);
  }
  std::string Describe() const {
    return std::to_string(ProcessFdCount()) + " descriptors (" + std::to_string(fds) + " before), " +
           std::to_string(ProcessThreadCount()) + " threads (" + std::to_string(threads) + " before)";
  }
};

}  // namespace zrtest

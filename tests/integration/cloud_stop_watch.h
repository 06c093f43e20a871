#pragma once
// An application callback that stops the cloud delivery and then tells what
// is still delivered: on its first event it waits (bounded) until results
// queue behind that one, runs the stop given (none: the test stops from its
// own thread and marks it), and from then on hands every event to `after`.
#include <atomic>
#include <functional>

#include "cloud/cloud_result.h"
#include "tests/integration/cloud_sim.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace cloudtest {

struct StopWatch {
  Events* after;
  std::function<void()> stop;
  std::atomic<bool> stopped{false};
  std::atomic<int> calls{0};
  std::atomic<pid_t> delivering{0};  // the thread that delivered the first event

  static void Callback(void* user, intptr_t handle, int event, int status, int param,
                       const void* data, int length) {
    auto* self = static_cast<StopWatch*>(user);
    if (self->stopped.load())
      return Events::Callback(self->after, handle, event, status, param, data, length);
    if (self->calls++ != 0) return;
    self->delivering.store(zrtest::ThisThreadId());
    if (!self->stop) return;
    zrtest::WaitUntil([] { return cloud_result_queue().size() >= 3; }, 20000);
    self->stop();
    self->stopped.store(true);
  }
  // Once stopped, the delivering thread has ended (bounded).
  bool DeliveryEnded() {
    return zrtest::WaitUntil([&] { return stopped.load(); }, 30000) &&
           zrtest::WaitUntil([&] { return zrtest::ThreadsGone({delivering.load()}); }, 10000);
  }
};

}  // namespace cloudtest

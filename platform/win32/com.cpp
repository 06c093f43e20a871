/*
 * Counts COM start-ups per thread: the first returns S_OK and later ones S_FALSE, unless a test
 * has armed one E_FAIL.
 */
#include "platform/win32/com.h"

#include <atomic>

namespace {
std::atomic<bool> fail_next{false};
thread_local int init_count = 0;
}  // namespace

HRESULT CoInitialize(void*) {
  // The armed failure hits whichever thread comes next, and a failed start-up is not counted.
  if (fail_next.exchange(false)) return E_FAIL;
  return init_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (init_count > 0) --init_count;
}

namespace zrwin::test {
void FailNextCoInitialize() { fail_next.store(true); }
}  // namespace zrwin::test

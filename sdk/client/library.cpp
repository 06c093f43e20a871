#include "sdk/client/library.h"

#include <atomic>
#include <mutex>

#include "platform/win32/com.h"

namespace {
std::atomic<bool> initialised{false};
std::mutex callback_lock;
ZRCliCallback play_callback = nullptr;
void* play_user = nullptr;
}  // namespace

void LibraryInit() {
  if (initialised.load()) return;
  if (FAILED(CoInitialize(nullptr))) return;
  // The device, ONVIF, client-manager and cloud layers start here, in that
  // order, as each becomes part of the library.
  initialised.store(true);
}

void LibraryUnInit() {
  if (!initialised.load()) return;
  // The layers stop here in reverse order. Plays are not stopped: the
  // application ends each with ZRCliStopPlay first.
  CoUninitialize();
  initialised.store(false);
}

bool LibraryInitialised() { return initialised.load(); }

void SetPlayCallback(ZRCliCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(callback_lock);
  play_callback = callback;
  play_user = user;
}

void GetPlayCallback(ZRCliCallback* callback, void** user) {
  std::lock_guard<std::mutex> lock(callback_lock);
  *callback = play_callback;
  *user = play_user;
}

#pragma once
// The application's event callback and its user context as ZRCliSetCallback
// last gave them: the one copy that every layer reporting to the application
// reads when it delivers an event.
#include <cstdint>

// The form of the public ZRCliCallback (the exports check that they agree):
// user context, handle, event code, status, parameter, data, data length.
using zr_app_callback_fn = void (*)(void* user, intptr_t handle, int event, int status, int param,
                                    const void* data, int length);

struct zr_app_callback {
  zr_app_callback_fn fn = nullptr;
  void* user = nullptr;
};

void zr_app_callback_set(zr_app_callback_fn fn, void* user);
// Both as one copy. The store's lock is released when this returns, so the
// caller calls the application with no lock of the store held.
zr_app_callback zr_app_callback_get();

// Marks the calling thread as running the application's code for the scope's
// life: every call from the library into the application (its callback, a
// search callback) is made inside one. An export that would wait for the
// library's own threads (ZRCliUnInit) asks this to know that its caller is
// one of them and must not be waited for.
class AppCallbackScope {
public:
  AppCallbackScope();
  ~AppCallbackScope();
  AppCallbackScope(const AppCallbackScope&) = delete;
  AppCallbackScope& operator=(const AppCallbackScope&) = delete;
};
// True inside an AppCallbackScope on this thread.
bool zr_in_app_callback();

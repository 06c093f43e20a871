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

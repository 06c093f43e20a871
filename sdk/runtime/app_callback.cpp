#include "sdk/runtime/app_callback.h"

#include <mutex>

namespace {
std::mutex g_lock;  // the callback and its user context change together
zr_app_callback g_callback;
}  // namespace

void zr_app_callback_set(zr_app_callback_fn fn, void* user) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_callback.fn = fn;
  g_callback.user = user;
}

zr_app_callback zr_app_callback_get() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_callback;
}

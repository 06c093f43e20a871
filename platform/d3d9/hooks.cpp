/*
 * Holds the process-wide test hooks: injected call failures keyed by method name, caps and
 * format-check overrides, a pitch padding and a texture-write observer. It also has test helpers
 * that force device loss and count live default-pool resources. Each hook is copied under the
 * mutex and called after it is released, so a hook may set hooks itself without deadlocking.
 */
#include "platform/d3d9/hooks.h"

#include <mutex>

#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/gl_core.h"
#include "platform/win32/call_failures.h"

namespace zrd3d {

namespace {
struct Hooks {
  zrwin::CallFailures calls;
  std::mutex mu;  // for the members below
  std::function<void(D3DCAPS9&)> caps;
  std::function<HRESULT(DWORD, D3DRESOURCETYPE, D3DFORMAT, HRESULT)> formats;
  UINT pitch_padding = 0;
  test::TextureWriteObserver texture_writes;
};
Hooks& H() {
  // Allocated on first use and never destroyed.
  static Hooks* h = new Hooks;
  return *h;
}
}  // namespace

bool HookFails(const char* name, HRESULT* hr) { return H().calls.Take(name, hr); }

void ApplyCapsOverride(D3DCAPS9* caps) {
  std::function<void(D3DCAPS9&)> fn;
  {
    std::lock_guard<std::mutex> lock(H().mu);
    fn = H().caps;
  }
  if (fn) fn(*caps);
}

HRESULT ApplyFormatOverride(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, HRESULT real) {
  std::function<HRESULT(DWORD, D3DRESOURCETYPE, D3DFORMAT, HRESULT)> fn;
  {
    std::lock_guard<std::mutex> lock(H().mu);
    fn = H().formats;
  }
  return fn ? fn(usage, type, format, real) : real;
}

UINT PitchPadding() {
  std::lock_guard<std::mutex> lock(H().mu);
  return H().pitch_padding;
}

void ObserveTextureWrite(UINT width, UINT height, UINT pitch, const uint8_t* bytes) {
  test::TextureWriteObserver observe;
  {
    std::lock_guard<std::mutex> lock(H().mu);
    observe = H().texture_writes;
  }
  if (observe) observe(width, height, pitch, bytes);
}

namespace test {

void FailNextCall(const char* name, HRESULT hr, unsigned count) {
  H().calls.Queue(name, hr, count);
}

unsigned CallCount(const char* name) { return H().calls.Count(name); }

void ResetCallCounts() { H().calls.ResetCounts(); }

// Marks every live core lost with the given check count, each under its own recursive mutex.
void ForceDeviceLost(unsigned lost_checks) {
  ForEachCore(
      [](Core* core, unsigned checks) {
        std::lock_guard<std::recursive_mutex> lock(core->mu);
        core->lost = LostState::kLost;
        core->lost_checks = checks;
      },
      lost_checks);
}

void SetCapsOverride(std::function<void(D3DCAPS9&)> edit) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().caps = std::move(edit);
}

void SetFormatOverride(
    std::function<HRESULT(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, HRESULT real)>
        decide) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().formats = std::move(decide);
}

void SetTextureWriteObserver(TextureWriteObserver observe) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().texture_writes = std::move(observe);
}

void SetPitchPadding(UINT bytes) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().pitch_padding = bytes;
}

// The call-failure queue is cleared outside the lock, since mu guards only the members after it.
void ResetHooks() {
  H().calls.Clear();
  std::lock_guard<std::mutex> lock(H().mu);
  H().caps = nullptr;
  H().formats = nullptr;
  H().pitch_padding = 0;
  H().texture_writes = nullptr;
}

unsigned LiveDefaultResources() {
  // ForEachCore takes a plain function pointer, so the lambda cannot capture; the sum goes through
  // a thread-local static that is reset on each call.
  static thread_local unsigned total;
  total = 0;
  ForEachCore([](Core* core, unsigned) { total += static_cast<unsigned>(core->live_default.load()); },
              0);
  return total;
}

}  // namespace test
}  // namespace zrd3d

#include "platform/d3d9/hooks.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/gl_core.h"

namespace zrd3d {

namespace {
struct Hooks {
  std::mutex mu;
  std::map<std::string, std::deque<HRESULT>> failures;
  std::map<std::string, unsigned> counts;
  std::function<void(D3DCAPS9&)> caps;
  std::function<HRESULT(DWORD, D3DRESOURCETYPE, D3DFORMAT, HRESULT)> formats;
  UINT pitch_padding = 0;
};
Hooks& H() {
  static Hooks* h = new Hooks;
  return *h;
}
}  // namespace

bool HookFails(const char* name, HRESULT* hr) {
  Hooks& h = H();
  std::lock_guard<std::mutex> lock(h.mu);
  ++h.counts[name];
  auto it = h.failures.find(name);
  if (it == h.failures.end() || it->second.empty()) return false;
  *hr = it->second.front();
  it->second.pop_front();
  return true;
}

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

namespace test {

void FailNextCall(const char* name, HRESULT hr, unsigned count) {
  std::lock_guard<std::mutex> lock(H().mu);
  auto& q = H().failures[name];
  for (unsigned i = 0; i < count; ++i) q.push_back(hr);
}

unsigned CallCount(const char* name) {
  std::lock_guard<std::mutex> lock(H().mu);
  auto it = H().counts.find(name);
  return it == H().counts.end() ? 0 : it->second;
}

void ResetCallCounts() {
  std::lock_guard<std::mutex> lock(H().mu);
  H().counts.clear();
}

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

void SetPitchPadding(UINT bytes) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().pitch_padding = bytes;
}

void ResetHooks() {
  std::lock_guard<std::mutex> lock(H().mu);
  H().failures.clear();
  H().counts.clear();
  H().caps = nullptr;
  H().formats = nullptr;
  H().pitch_padding = 0;
}

unsigned LiveDefaultResources() {
  static thread_local unsigned total;
  total = 0;
  ForEachCore([](Core* core, unsigned) { total += static_cast<unsigned>(core->live_default.load()); },
              0);
  return total;
}

}  // namespace test
}  // namespace zrd3d

/*
 * The process-wide state of the test hooks lives in one Hooks object: the layer's internal Hook*
 * and Count* calls read it, and the test:: functions set it. Queued call failures and per-name
 * call counts go to a zrwin::CallFailures, which is used outside mu. Every other field is read and
 * written under mu. ResetHooks clears both parts.
 */
#include "platform/ddraw/hooks.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/ddraw/ddraw_test.h"
#include "platform/win32/call_failures.h"

namespace zrddraw {

namespace {
struct Hooks {
  zrwin::CallFailures calls;
  std::mutex mu;  // for the members below
  // One-shot flag per operation name. LoseSurfaceAtNext sets it, and the first HookLosesSurface of
  // that name clears it.
  std::map<std::string, bool> lose_next;
  bool refuse_yv12 = false;
  bool refuse_video_memory = false;
  bool no_shm = false;
  unsigned surfaces = 0;
  unsigned images = 0;
  unsigned images_shm = 0;
};
Hooks& H() {
  // Allocated once and never deleted, so hook calls made from other static destructors at exit
  // still find a live object.
  static Hooks* h = new Hooks;
  return *h;
}
}  // namespace

// Counts the call and, when a failure is queued for the name, takes one and writes its HRESULT to
// *hr.
bool HookFails(const char* name, HRESULT* hr) { return H().calls.Take(name, hr); }

bool HookLosesSurface(const char* name) {
  std::lock_guard<std::mutex> lock(H().mu);
  auto it = H().lose_next.find(name);
  // A name never armed, or already used, answers false. The entry is set to false rather than
  // erased, and the next LoseSurfaceAtNext re-arms it.
  if (it == H().lose_next.end() || !it->second) return false;
  it->second = false;
  return true;
}

bool HookRefusesYV12() {
  std::lock_guard<std::mutex> lock(H().mu);
  return H().refuse_yv12;
}

bool HookRefusesVideoMemory() {
  std::lock_guard<std::mutex> lock(H().mu);
  return H().refuse_video_memory;
}

bool HookDisablesShm() {
  std::lock_guard<std::mutex> lock(H().mu);
  return H().no_shm;
}

void CountSurfaceCreated() {
  std::lock_guard<std::mutex> lock(H().mu);
  ++H().surfaces;
}

void CountImagePut(bool shm) {
  std::lock_guard<std::mutex> lock(H().mu);
  ++H().images;
  if (shm) ++H().images_shm;
}

namespace test {

void FailNextCall(const char* name, HRESULT hr, unsigned count) {
  H().calls.Queue(name, hr, count);
}

unsigned CallCount(const char* name) { return H().calls.Count(name); }

unsigned SurfacesCreated() {
  std::lock_guard<std::mutex> lock(H().mu);
  return H().surfaces;
}

void RefuseYV12(bool refuse) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().refuse_yv12 = refuse;
}

void RefuseVideoMemory(bool refuse) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().refuse_video_memory = refuse;
}

void LoseSurfaceAtNext(const char* name) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().lose_next[name] = true;
}

void DisableShm(bool disable) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().no_shm = disable;
}

unsigned ImagesPut() {
  std::lock_guard<std::mutex> lock(H().mu);
  return H().images;
}

unsigned ImagesPutShm() {
  std::lock_guard<std::mutex> lock(H().mu);
  return H().images_shm;
}

void ResetHooks() {
  // The call failures are cleared before mu is taken, because CallFailures is not guarded by mu.
  // The two clears are therefore not one atomic step.
  H().calls.Clear();
  std::lock_guard<std::mutex> lock(H().mu);
  Hooks& h = H();
  h.lose_next.clear();
  h.refuse_yv12 = h.refuse_video_memory = h.no_shm = false;
  h.surfaces = h.images = h.images_shm = 0;
}

}  // namespace test
}  // namespace zrddraw

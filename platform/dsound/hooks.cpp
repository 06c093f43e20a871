/*
 * Keeps one process-wide record of test hooks behind a single mutex. Tests set it through the test
 * functions, and the objects read it through TakeFailure, TakeSplitLock, CountRestore and
 * WaitWhileCreationHeld. A queued failure and the split request are each removed when taken, so
 * they act once. The creation hold is a condition that waiting creators block on until a test
 * clears it.
 */
#include "platform/dsound/hooks.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace zrdsound {
namespace {

// Holds at most one queued failure per kind of call. held_creations counts the threads currently
// blocked in WaitWhileCreationHeld.
struct Hooks {
  std::mutex lock;
  std::map<test::Call, HRESULT> failures;
  bool split_lock = false;
  int restores = 0;
  bool hold_creation = false;
  int held_creations = 0;
  std::condition_variable released;
};

// A function-local static, initialized on first use without a race under C++11 rules.
Hooks& State() {
  static Hooks hooks;
  return hooks;
}

}  // namespace

HRESULT TakeFailure(test::Call call) {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.failures.find(call);
  // DS_OK is zero, so callers that write if (HRESULT hr = TakeFailure(...)) go on with the call.
  if (it == h.failures.end()) return DS_OK;
  HRESULT hr = it->second;
  h.failures.erase(it);
  return hr;
}

bool TakeSplitLock() {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  bool split = h.split_lock;
  h.split_lock = false;
  return split;
}

void CountRestore() {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  ++h.restores;
}

void WaitWhileCreationHeld() {
  Hooks& h = State();
  std::unique_lock<std::mutex> guard(h.lock);
  if (!h.hold_creation) return;
  ++h.held_creations;
  // The predicate guards against spurious wakeups. The wait releases the mutex, so tests can
  // change the hold and read the count meanwhile.
  h.released.wait(guard, [&] { return !h.hold_creation; });
  --h.held_creations;
}

namespace test {

void HoldBufferCreation(bool hold) {
  Hooks& h = State();
  {
    std::lock_guard<std::mutex> guard(h.lock);
    h.hold_creation = hold;
  }
  // Notifies after the lock is released. Clearing the hold wakes every waiting creator.
  h.released.notify_all();
}

int HeldBufferCreations() {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  return h.held_creations;
}

void FailNextCall(Call call, HRESULT hr) {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  // A second request for the same kind of call replaces the first rather than queuing behind it.
  h.failures[call] = hr;
}

void SplitNextLock() {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  h.split_lock = true;
}

int RestoreCount() {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  return h.restores;
}

// held_creations is left alone here: the released waiters decrement it themselves as they leave.
void Reset() {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  h.failures.clear();
  h.split_lock = false;
  h.restores = 0;
  h.hold_creation = false;
  // Releasing the hold here lets any creator blocked in WaitWhileCreationHeld continue.
  h.released.notify_all();
}

}  // namespace test
}  // namespace zrdsound

#include "platform/dsound/hooks.h"

#include <atomic>
#include <map>
#include <mutex>

namespace zrdsound {
namespace {

struct Hooks {
  std::mutex lock;
  std::map<test::Call, HRESULT> failures;
  bool split_lock = false;
  int restores = 0;
};

Hooks& State() {
  static Hooks hooks;
  return hooks;
}

}  // namespace

HRESULT TakeFailure(test::Call call) {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.failures.find(call);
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

namespace test {

void FailNextCall(Call call, HRESULT hr) {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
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

void Reset() {
  Hooks& h = State();
  std::lock_guard<std::mutex> guard(h.lock);
  h.failures.clear();
  h.split_lock = false;
  h.restores = 0;
}

}  // namespace test
}  // namespace zrdsound

/*
 * Keeps, under one mutex, a queue of HRESULTs to fail with for each call name, and a count of
 * calls for each name.
 */
#include "platform/win32/call_failures.h"

namespace zrwin {

bool CallFailures::Take(const char* name, HRESULT* hr) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every call is counted, whether it fails or not; e.g. Queue(name, hr, 2) and then three Takes
  // fails twice and leaves a count of 3.
  ++counts_[name];
  auto it = failures_.find(name);
  if (it == failures_.end() || it->second.empty()) return false;
  *hr = it->second.front();
  it->second.pop_front();
  return true;
}

void CallFailures::Queue(const char* name, HRESULT hr, unsigned count) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& q = failures_[name];
  for (unsigned i = 0; i < count; ++i) q.push_back(hr);
}

unsigned CallFailures::Count(const char* name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

void CallFailures::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  counts_.clear();
}

void CallFailures::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.clear();
  counts_.clear();
}

}  // namespace zrwin

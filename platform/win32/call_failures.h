#pragma once
// For the test hooks of the platform layers: failures queued per named call,
// and how often each call was made. Thread-safe.
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/types.h"

namespace zrwin {

class CallFailures {
public:
  // Counts a call of `name`; true (with *hr set) when a failure was queued for it.
  bool Take(const char* name, HRESULT* hr);
  // The next `count` calls of `name` fail with hr.
  void Queue(const char* name, HRESULT hr, unsigned count);
  unsigned Count(const char* name) const;
  void ResetCounts();
  // Drops the queued failures and the counts.
  void Clear();

private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<HRESULT>> failures_;
  std::map<std::string, unsigned> counts_;
};

}  // namespace zrwin

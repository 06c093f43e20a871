#pragma once
// A storm of local TCP clients for tests: opens many non-blocking connections
// to one loopback port, sends nothing, and watches when each one is closed by
// the other side. Every socket is closed by the destructor.
#include <chrono>
#include <cstdint>
#include <vector>

namespace zrtest {

class LocalStorm {
public:
  // Opens `count` connections to 127.0.0.1:`port`, one handshake after the
  // other, each once the listener's accept queue has room; stops early when a
  // handshake does not complete within 3 s (that one still counts as started).
  LocalStorm(uint16_t port, int count);
  ~LocalStorm();
  LocalStorm(const LocalStorm&) = delete;
  LocalStorm& operator=(const LocalStorm&) = delete;

  int started() const { return static_cast<int>(sockets_.size()); }
  // Polls for `ms` at most, until every connection was closed (or reset) by
  // the other side; true when all were. Bytes received are dropped.
  bool WaitAllClosed(int ms);
  int closed() const;
  // The longest time from the start to a connection's close, over those closed.
  std::chrono::milliseconds LongestLife() const;

private:
  std::chrono::steady_clock::time_point start_;
  std::vector<int> sockets_;
  std::vector<std::chrono::steady_clock::time_point> closed_at_;
  std::vector<bool> closed_;
};

}  // namespace zrtest

#pragma once
// Byte counts and transfer rates of the forwarding layer: one block for the
// whole service and one per mapping. Rates are kilobytes per second over the
// last window of at least 2 seconds, and on average since the start.
#include <cstdint>
#include <mutex>

namespace p2p {

struct p2p_stats_values {
  int64_t start_s = 0;
  int64_t window_start_s = 0;
  uint64_t total_in = 0, total_out = 0;
  uint64_t window_in = 0, window_out = 0;
  float rate_in = 0, rate_out = 0, rate_total = 0;
  float average_in = 0, average_out = 0, average_total = 0;
};

class p2p_stats {
public:
  p2p_stats() { reset(); }
  void reset();
  // Adds the bytes; an update without bytes changes nothing.
  void update(uint64_t bytes_in, uint64_t bytes_out);
  p2p_stats_values read();

private:
  std::mutex lock_;
  p2p_stats_values v_;
};

}  // namespace p2p

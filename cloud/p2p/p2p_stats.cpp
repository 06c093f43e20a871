/*
 * Keeps running byte totals and kilobyte-per-second rates under one mutex. reset restarts both
 * clocks at the current tick. update adds the bytes and, once the window has lasted at least 2
 * seconds, turns the window's bytes into rates and the totals into averages since the start. read
 * returns a copy.
 */
#include "cloud/p2p/p2p_stats.h"

#include "cloud/p2p/clock.h"

namespace p2p {

namespace {
constexpr int64_t kWindowS = 2;

// Zero or negative seconds give 0 instead of dividing by zero.
float kilobytes_per_second(uint64_t bytes, int64_t seconds) {
  return seconds > 0 ? static_cast<float>(static_cast<double>(bytes) / 1024.0 / static_cast<double>(seconds)) : 0;
}
}  // namespace

void p2p_stats::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  v_ = p2p_stats_values{};
  v_.start_s = v_.window_start_s = tick_now_s();
}

void p2p_stats::update(uint64_t bytes_in, uint64_t bytes_out) {
  if (bytes_in == 0 && bytes_out == 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  v_.total_in += bytes_in;
  v_.total_out += bytes_out;
  const int64_t now = tick_now_s();
  const int64_t window = now - v_.window_start_s;
  // Under 2 seconds the bytes only accumulate, and the previous rates stay as they are.
  if (window < kWindowS) {
    v_.window_in += bytes_in;
    v_.window_out += bytes_out;
    return;
  }
  // Closing the window: for example, 8192 bytes over a 4-second window gives 2.0 KB/s.
  v_.rate_in = kilobytes_per_second(v_.window_in, window);
  v_.rate_out = kilobytes_per_second(v_.window_out, window);
  v_.rate_total = v_.rate_in + v_.rate_out;
  // This is at least the window length, so the averages are always computed together with the
  // rates.
  const int64_t since_start = now - v_.start_s;
  v_.average_in = kilobytes_per_second(v_.total_in, since_start);
  v_.average_out = kilobytes_per_second(v_.total_out, since_start);
  v_.average_total = v_.average_in + v_.average_out;
  v_.window_start_s = now;
  // The bytes of this update go into the new window, not into the one just measured.
  v_.window_in = bytes_in;
  v_.window_out = bytes_out;
}

p2p_stats_values p2p_stats::read() {
  std::lock_guard<std::mutex> guard(lock_);
  return v_;
}

}  // namespace p2p

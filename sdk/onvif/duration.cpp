// ISO 8601 durations as the PTZ service gives them ("PT10S").
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/onvif/xpath.h"

namespace {

constexpr long long kYear = 365LL * 86400;  // a year of 365 days
constexpr long long kMonth = 30LL * 86400;
constexpr int kMaxDigits = 15;              // a longer number is cut to its first 15 characters

}  // namespace

int duration_to_seconds(const char* text) {
  if (!text) return -1;
  const char* p_pos = std::strchr(text, 'P');
  const char* t_pos = std::strchr(text, 'T');
  if (!p_pos || !t_pos) return -1;

  long long total = 0;
  bool after_t = false;
  char number[kMaxDigits + 1];
  int digits = 0;
  for (const char* p = p_pos + 1; *p; ++p) {
    char c = *p;
    if (c == 'T') {
      after_t = true;
      digits = 0;
      continue;
    }
    if (c != 'Y' && c != 'M' && c != 'D' && c != 'H' && c != 'S') {
      if (digits < kMaxDigits) number[digits++] = c;
      continue;
    }
    number[digits] = '\0';
    digits = 0;
    long long v = std::strtoll(number, nullptr, 10);  // fractions are cut
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    int value = static_cast<int>(v);
    long long unit = 0;
    if (c == 'Y' && !after_t) {
      std::printf("Y:%d ", value);
      unit = kYear;
    } else if (c == 'M' && !after_t) {
      std::printf("M:%d ", value);
      unit = kMonth;
    } else if (c == 'D' && !after_t) {
      std::printf("D:%d ", value);
      unit = 86400;
    } else if (c == 'H' && after_t) {
      std::printf("H:%d ", value);
      unit = 3600;
    } else if (c == 'M' && after_t) {
      std::printf("m:%d ", value);
      unit = 60;
    } else if (c == 'S' && after_t) {
      std::printf("s:%d ", value);
      unit = 1;
    }
    total += static_cast<long long>(value) * unit;
    if (total > INT_MAX) total = INT_MAX;
    if (total < INT_MIN) total = INT_MIN;
  }
  return static_cast<int>(total);
}

int seconds_to_duration(int seconds, char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  int n = std::snprintf(buffer, size, "PT%dS", seconds);
  return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

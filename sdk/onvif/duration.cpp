// ISO 8601 durations as the PTZ service gives them ("PT10S").
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "sdk/onvif/xpath.h"
#include "sdk/runtime/trace.h"

namespace {

// Years count 365 days and months 30, so "P1Y" gives 31536000 seconds and "P1M" 2592000.
constexpr long long kYear = 365LL * 86400;  // a year of 365 days
constexpr long long kMonth = 30LL * 86400;
constexpr int kMaxDigits = 15;              // a longer number is cut to its first 15 characters

// Each component read is shown as "<unit>:<value> "; one duration's
// components make one trace line.
void append_component(std::string* line, const char* unit, int value) {
  // 32 bytes hold a one-letter unit, the colon, an int of at most 11 characters, the blank and the
  // NUL.
  char text[32];
  std::snprintf(text, sizeof text, "%s:%d ", unit, value);
  *line += text;
}

}  // namespace

// A text without both a 'P' and a 'T' gives -1, and one with both but no component gives 0;
// "P1DT2H" traces as 86400 + 7200 = 93600.
int duration_to_seconds(const char* text) {
  if (!text) return -1;
  const char* p_pos = std::strchr(text, 'P');
  const char* t_pos = std::strchr(text, 'T');
  if (!p_pos || !t_pos) return -1;

  long long total = 0;
  std::string components;
  bool after_t = false;
  // One more byte than kMaxDigits for the terminating NUL.
  char number[kMaxDigits + 1];
  int digits = 0;
  for (const char* p = p_pos + 1; *p; ++p) {
    char c = *p;
    if (c == 'T') {
      after_t = true;
      digits = 0;
      continue;
    }
    // Any other character, including '.' and '-', is kept in the number; strtoll stops at '.', so
    // "PT1.5S" counts 1 second.
    if (c != 'Y' && c != 'M' && c != 'D' && c != 'H' && c != 'S') {
      if (digits < kMaxDigits) number[digits++] = c;
      continue;
    }
    number[digits] = '\0';
    digits = 0;
    long long v = std::strtoll(number, nullptr, 10);  // fractions are cut
    // Clamped to the int range before the cast, so "PT99999999999S" reads as INT_MAX.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    int value = static_cast<int>(v);
    // A letter on the wrong side of 'T', such as 'H' before it or 'D' after it, keeps unit 0: its
    // number is read and adds nothing.
    long long unit = 0;
    if (c == 'Y' && !after_t) {
      append_component(&components, "Y", value);
      unit = kYear;
    } else if (c == 'M' && !after_t) {
      append_component(&components, "M", value);
      unit = kMonth;
    } else if (c == 'D' && !after_t) {
      append_component(&components, "D", value);
      unit = 86400;
    } else if (c == 'H' && after_t) {
      append_component(&components, "H", value);
      unit = 3600;
    } else if (c == 'M' && after_t) {
      append_component(&components, "m", value);
      unit = 60;
    } else if (c == 'S' && after_t) {
      append_component(&components, "s", value);
      unit = 1;
    }
    // The product fits long long (INT_MAX times a year is about 6.8e16); the running total is
    // clamped after each component.
    total += static_cast<long long>(value) * unit;
    if (total > INT_MAX) total = INT_MAX;
    if (total < INT_MIN) total = INT_MIN;
  }
  if (!components.empty()) zr_trace("%s", components.c_str());
  return static_cast<int>(total);
}

// 10 gives "PT10S", which needs 6 bytes; a smaller buffer gives -1.
int seconds_to_duration(int seconds, char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  int n = std::snprintf(buffer, size, "PT%dS", seconds);
  return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

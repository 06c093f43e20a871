#pragma once
// Small bounded scanners for the RTSP and SDP text parsers: every read has a width
// limit and numbers are checked for overflow, so no field can be overrun.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <strings.h>

namespace zr_scan {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

inline const char* skip_space(const char* p) {
  while (is_space(*p)) ++p;
  return p;
}
inline const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Decimal digits at p (no white space); false without a digit or above `max`.
inline bool read_digits(const char*& p, unsigned long max, unsigned long* out) {
  const char* q = p;
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  unsigned long v = 0;
  while (isdigit(static_cast<unsigned char>(*q))) {
    v = v * 10 + static_cast<unsigned>(*q - '0');
    if (v > max) return false;
    ++q;
  }
  *out = v;
  p = q;
  return true;
}

// Unsigned decimal after optional white space.
inline bool read_uint(const char*& p, unsigned long max, unsigned long* out) {
  const char* q = skip_space(p);
  if (!read_digits(q, max, out)) return false;
  p = q;
  return true;
}

// Signed decimal int after optional white space, with one optional sign.
inline bool read_int(const char*& p, int* out) {
  const char* q = skip_space(p);
  bool neg = false;
  if (*q == '-' || *q == '+') {
    neg = *q == '-';
    ++q;
  }
  unsigned long v = 0;
  if (!read_digits(q, neg ? static_cast<unsigned long>(INT_MAX) + 1 : INT_MAX, &v)) return false;
  *out = neg ? static_cast<int>(-static_cast<long long>(v)) : static_cast<int>(v);
  p = q;
  return true;
}

// Copies the run of characters not in `stop` (and not NUL) into out (capacity `size`,
// NUL-terminated). False when the run is empty or does not fit.
inline bool read_until(const char*& p, const char* stop, char* out, size_t size) {
  size_t n = strcspn(p, stop);
  if (n == 0 || n >= size) return false;
  memcpy(out, p, n);
  out[n] = '\0';
  p += n;
  return true;
}

// Case-insensitive "name:" at the start of the line; returns the value after the
// colon and any blanks, or null.
inline const char* header_value(const char* line, const char* name) {
  size_t n = strlen(name);
  if (strncasecmp(line, name, n) != 0 || line[n] != ':') return nullptr;
  return skip_blanks(line + n + 1);
}

}  // namespace zr_scan

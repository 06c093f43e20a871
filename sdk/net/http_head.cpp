/*
 * Small parsers over NUL-terminated reply-head text. http_next_line splits a head into lines in
 * place. The other functions read or classify a single line or a status code, and
 * http_find_blank_line finds where a head ends.
 */
#include "sdk/net/http_head.h"

#include <climits>
#include <cstring>

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

char* http_next_line(char* text) {
  if (!text) return nullptr;
  char* p = text;
  while (*p && *p != '\r' && *p != '\n') ++p;
  if (!*p) return nullptr;
  // CR LF is consumed as a pair, so the LF does not make an extra empty line. A lone CR or LF ends
  // the line by itself.
  if (p[0] == '\r' && p[1] == '\n') {
    p[0] = p[1] = '\0';
    p += 2;
  } else {
    *p++ = '\0';
  }
  // A line end that is the text's last character also gives null.
  return *p ? p : nullptr;
}

bool http_status_has_body(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

bool http_status_is_interim(int status) { return status >= 100 && status < 200 && status != 101; }

int http_parse_status(const char* line) {
  if (!line || std::strncmp(line, "HTTP/", 5) != 0) return -1;
  const char* p = line + 5;
  while (is_space(*p)) ++p;
  if (!*p) return -1;
  while (*p && !is_space(*p)) ++p;  // the version
  while (is_space(*p)) ++p;
  if (*p == '+') ++p;
  if (!is_digit(*p)) return -1;
  long long status = 0;
  for (; is_digit(*p); ++p) {
    status = status * 10 + (*p - '0');
    // Digits accumulate in a long long, so a status above INT_MAX fails instead of wrapping.
    if (status > INT_MAX) return -1;
  }
  return static_cast<int>(status);
}

int http_parse_content_length(const char* line, int64_t* length) {
  static const char kName[] = "Content-Length:";
  if (!line || std::strncmp(line, kName, sizeof(kName) - 1) != 0) return 0;
  const char* p = line + sizeof(kName) - 1;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!is_digit(*p)) return 0;
  int64_t value = 0;
  for (; is_digit(*p); ++p) {
    int digit = *p - '0';
    // The check comes before the multiply, so value * 10 + digit can never exceed INT64_MAX.
    if (value > (INT64_MAX - digit) / 10) {
      value = INT64_MAX;  // saturate; the caller's cap rejects it
      while (is_digit(*p)) ++p;
      break;
    }
    value = value * 10 + digit;
  }
  if (length) *length = negative ? -value : value;
  return 1;
}

uint32_t http_find_blank_line(const char* text, uint32_t length, uint32_t from) {
  // The last start tried is length - 4, so a text shorter than 4 bytes gives 0.
  for (uint32_t i = from; i + 4 <= length; ++i)
    if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
      return i + 4;
  return 0;
}

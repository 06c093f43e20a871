// WWW-Authenticate values: the list of challenges, their parameters and the
// pick of the one the client answers. Every copy is bounded by its field.
#include "sdk/rtsp/rtsp_challenge.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <strings.h>

#include "sdk/rtsp/text_scan.h"

using namespace zr_scan;

namespace {

bool is_tchar(char c) {
  return c != '\0' && (isalnum(static_cast<unsigned char>(c)) || strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool is_token68_char(char c) {
  return c != '\0' && (isalnum(static_cast<unsigned char>(c)) || strchr("-._~+/", c) != nullptr);
}

size_t token_length(const char* p) {
  size_t n = 0;
  while (is_tchar(p[n])) ++n;
  return n;
}

bool same_name(const char* p, size_t n, const char* name) {
  return strlen(name) == n && strncasecmp(p, name, n) == 0;
}

// A parameter value at p: a token, or a quoted string whose backslash takes
// the next character as it is. Copied without its quotes and escapes into out
// (capacity size, NUL-terminated) when out is given, else only checked. False
// when malformed or longer than out holds; p is then left as it was.
bool read_value(const char*& p, char* out, size_t size) {
  size_t n = 0;
  auto put = [&](char c) {
    if (!out) return true;
    if (n + 1 >= size) return false;
    out[n++] = c;
    return true;
  };
  const char* q = p;
  if (*q == '"') {
    for (++q; *q != '"'; ++q) {
      if (*q == '\\') ++q;
      const unsigned char c = static_cast<unsigned char>(*q);
      // A control character could end a header line of the answer.
      if (c == '\0' || (c < 0x20 && c != '\t') || c == 0x7f) return false;
      if (!put(*q)) return false;
    }
    ++q;
  } else {
    if (!is_tchar(*q)) return false;
    for (; is_tchar(*q); ++q)
      if (!put(*q)) return false;
  }
  if (out) out[n] = '\0';
  p = q;
  return true;
}

// Whether a comma-separated qop list names "auth".
bool offers_auth(const char* list) {
  for (const char* p = list;;) {
    p = skip_blanks(p);
    size_t n = strcspn(p, ",");
    size_t end = n;
    while (end > 0 && is_blank(p[end - 1])) --end;
    if (end == 4 && strncasecmp(p, "auth", 4) == 0) return true;
    if (p[n] == '\0') return false;
    p += n + 1;
  }
}

enum : unsigned { kRealm = 1, kNonce = 2, kOpaque = 4, kAlgorithm = 8, kQop = 16, kStale = 32 };

// The challenge being read.
struct Reading {
  rtsp_challenge c{};   // scheme none for a scheme the client does not speak
  unsigned seen = 0;    // the parameters read so far
  bool md5 = true;      // no algorithm named, or MD5
  bool qop_offered = false;

  bool first(unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  }
  bool usable() const {
    if (c.scheme == rtsp_auth_basic) return c.realm[0] != '\0';
    if (c.scheme != rtsp_auth_digest) return false;
    return c.realm[0] != '\0' && c.nonce[0] != '\0' && md5 && (!qop_offered || c.qop_auth);
  }
};

// The parameter `name` (n characters) of the challenge, its value at p.
bool read_param(Reading& r, const char* name, size_t n, const char*& p) {
  if (r.c.scheme == rtsp_auth_none) return read_value(p, nullptr, 0);
  if (same_name(name, n, "realm")) return r.first(kRealm) && read_value(p, r.c.realm, sizeof r.c.realm);
  if (r.c.scheme == rtsp_auth_basic) return read_value(p, nullptr, 0);
  if (same_name(name, n, "nonce")) return r.first(kNonce) && read_value(p, r.c.nonce, sizeof r.c.nonce);
  if (same_name(name, n, "opaque")) return r.first(kOpaque) && read_value(p, r.c.opaque, sizeof r.c.opaque);
  char text[256];
  if (same_name(name, n, "algorithm")) {
    if (!r.first(kAlgorithm) || !read_value(p, text, sizeof text)) return false;
    r.md5 = strcasecmp(text, "MD5") == 0;
    return true;
  }
  if (same_name(name, n, "qop")) {
    if (!r.first(kQop) || !read_value(p, text, sizeof text)) return false;
    r.qop_offered = true;
    r.c.qop_auth = offers_auth(text) ? 1 : 0;
    return true;
  }
  if (same_name(name, n, "stale")) {
    if (!r.first(kStale) || !read_value(p, text, sizeof text)) return false;
    r.c.stale = strcasecmp(text, "true") == 0 ? 1 : 0;
    return true;
  }
  return read_value(p, nullptr, 0);  // another parameter: checked, not kept
}

}  // namespace

int rtsp_challenge_pick(const char* value, rtsp_challenge* out) {
  memset(out, 0, sizeof *out);
  rtsp_challenge digest{}, basic{};
  Reading r;
  bool reading = false;
  auto finish = [&] {
    if (!reading || !r.usable()) return;
    if (r.c.scheme == rtsp_auth_digest && digest.scheme == rtsp_auth_none) digest = r.c;
    if (r.c.scheme == rtsp_auth_basic && basic.scheme == rtsp_auth_none) basic = r.c;
  };
  const char* p = value;
  for (;;) {
    while (is_blank(*p) || *p == ',') ++p;  // empty list elements are allowed
    if (*p == '\0') break;
    const char* name = p;
    const size_t n = token_length(p);
    if (n == 0) return rtsp_auth_none;
    p = skip_blanks(p + n);
    if (*p == '=') {
      // A parameter of the challenge being read.
      if (!reading) return rtsp_auth_none;
      p = skip_blanks(p + 1);
      if (!read_param(r, name, n, p)) return rtsp_auth_none;
    } else {
      // A new challenge: its scheme, then a parameter, a token68 or nothing.
      finish();
      r = Reading{};
      reading = true;
      r.c.scheme = same_name(name, n, "Digest")  ? rtsp_auth_digest
                   : same_name(name, n, "Basic") ? rtsp_auth_basic
                                                 : rtsp_auth_none;
      if (*p != ',' && *p != '\0') {
        if (p == name + n) return rtsp_auth_none;  // no blank after the scheme
        const size_t m = token_length(p);
        const char* v = skip_blanks(p + m);
        if (m > 0 && *v == '=' && (v = skip_blanks(v + 1), *v == '"' || is_tchar(*v))) {
          if (!read_param(r, p, m, v)) return rtsp_auth_none;
          p = v;
        } else {
          // token68: the credentials of another scheme, never a Basic or Digest challenge.
          const char* q = p;
          while (is_token68_char(*q)) ++q;
          if (q == p) return rtsp_auth_none;
          while (*q == '=') ++q;
          p = q;
          r.c.scheme = rtsp_auth_none;
        }
      }
    }
    p = skip_blanks(p);
    if (*p == ',') {
      ++p;
    } else if (*p != '\0') {
      return rtsp_auth_none;
    }
  }
  finish();
  if (digest.scheme != rtsp_auth_none) {
    *out = digest;
  } else if (basic.scheme != rtsp_auth_none) {
    *out = basic;
  }
  return out->scheme;
}

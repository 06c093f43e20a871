// RTSP reply head parsers: status, CSeq, Session, Content-Length, the
// authentication challenge and the Transport of a SETUP reply.
#include "sdk/rtsp/rtsp_reply.h"

#include <cstring>
#include <strings.h>

#include "sdk/rtsp/text_scan.h"

using namespace zr_scan;

namespace {

// Ends the line at its CR or LF with a NUL; the start of the next line (after CR LF,
// a lone CR or a lone LF), or null when the text ends inside this line.
char* next_line(char* line) {
  char* end = line + strcspn(line, "\r\n");
  if (*end == '\0') return nullptr;
  char* next = end + 1;
  if (*end == '\r' && *next == '\n') ++next;
  *end = '\0';
  return next;
}

// Length of the line end a blank line begins with (CR LF, LF or CR), else 0.
int blank_line(const char* line) {
  if (line[0] == '\r') return line[1] == '\n' ? 2 : 1;
  if (line[0] == '\n') return 1;
  return 0;
}

// Makes the challenge the reply's: its scheme, realm and Digest parameters.
void hold_challenge(rtsp_reply* reply, const rtsp_challenge& c) {
  reply->auth_scheme = c.scheme;
  reply->digest_qop = c.qop_auth;
  reply->stale = c.stale;
  if (c.scheme == rtsp_auth_none) return;
  memcpy(reply->realm, c.realm, sizeof reply->realm);
  if (c.scheme != rtsp_auth_digest) return;
  memcpy(reply->nonce, c.nonce, sizeof reply->nonce);
  memcpy(reply->opaque, c.opaque, sizeof reply->opaque);
}

}  // namespace

int rtsp_parse_status_line(const char* line, unsigned* status) {
  const char* p;
  if (strncmp(line, "RTSP/", 5) == 0 || strncmp(line, "HTTP/", 5) == 0)
    p = line + 5;
  else
    return -1;
  p += strcspn(p, " \t\r\n\v\f");  // the version
  unsigned long v = 0;
  if (!read_uint(p, 99999, &v)) return -1;
  *status = static_cast<unsigned>(v);
  return 0;
}

int rtsp_parse_cseq(const char* line, unsigned* cseq) {
  const char* p = header_value(line, "cseq");
  unsigned long v = 0;
  if (!p || !read_uint(p, 0xFFFFFFFFul, &v)) return -1;
  *cseq = static_cast<unsigned>(v);
  return 0;
}

int rtsp_parse_content_length(const char* line, int* length) {
  const char* p = header_value(line, "content-length");
  unsigned long v = 0;
  if (!p || !read_uint(p, 0x7FFFFFFFul, &v)) return -1;
  *length = static_cast<int>(v);
  return 0;
}

int rtsp_parse_session(const char* line, rtsp_reply* reply) {
  const char* p = header_value(line, "session");
  if (!p) return -1;
  char id[sizeof reply->session_id];
  // An id longer than 64 characters is refused: a cut one would name another session.
  if (!read_until(p, "; \t\r\n\v\f", id, sizeof id)) return -1;
  unsigned timeout = 0;
  if (*p == ';') {
    const char* t = skip_space(p + 1);
    unsigned long v = 0;
    if (strncasecmp(t, "timeout=", 8) == 0) {
      t += 8;
      if (read_uint(t, 0xFFFFFFFFul, &v)) timeout = static_cast<unsigned>(v);
    }
  }
  memcpy(reply->session_id, id, sizeof id);
  reply->session_timeout = timeout;
  return 0;
}

int rtsp_parse_www_authenticate(const char* line, const char** value) {
  const char* p = header_value(line, "www-authenticate");
  if (!p) return -1;
  *value = p;
  return 0;
}

int rtsp_parse_transport(const char* line, rtsp_reply* reply) {
  const char* p = header_value(line, "transport");
  if (!p) return -1;
  size_t n = strlen(p);
  if (n >= sizeof reply->transport) n = sizeof reply->transport - 1;  // kept for logs only
  memcpy(reply->transport, p, n);
  reply->transport[n] = '\0';
  reply->interleaved[0] = reply->interleaved[1] = -1;
  for (const char* q = p; (q = strcasestr(q, "interleaved=")) != nullptr;) {
    if (q != p && q[-1] != ';' && !is_blank(q[-1])) {
      q += 12;
      continue;
    }
    q += 12;
    unsigned long a = 0, b = 0;
    if (!read_digits(q, 255, &a)) break;
    reply->interleaved[0] = static_cast<int>(a);
    if (*q == '-' && (++q, read_digits(q, 255, &b))) reply->interleaved[1] = static_cast<int>(b);
    break;
  }
  return 0;
}

int rtsp_parse_challenge(const char* value, rtsp_reply* reply) {
  rtsp_challenge c;
  rtsp_challenge_pick(value, &c);
  hold_challenge(reply, c);
  return c.scheme;
}

int rtsp_parse_response(char* text, rtsp_reply* reply, char** body) {
  *body = nullptr;
  reply->content_length = 0;
  char* line = text;
  char* next = next_line(line);
  unsigned status = 0;
  if (rtsp_parse_status_line(line, &status) != 0) return -1;
  reply->status = status;
  rtsp_challenge chosen{};  // scheme none
  for (line = next; line; line = next) {
    if (int n = blank_line(line)) {
      *body = line + n;
      // A Digest challenge wins over a Basic one, in whichever order they come.
      if (chosen.scheme == rtsp_auth_digest ||
          (chosen.scheme == rtsp_auth_basic && reply->auth_scheme == rtsp_auth_none))
        hold_challenge(reply, chosen);
      return static_cast<int>(status);
    }
    next = next_line(line);
    const char* value = nullptr;
    if (rtsp_parse_cseq(line, &reply->cseq) == 0) continue;
    if (rtsp_parse_content_length(line, &reply->content_length) == 0) continue;
    if (rtsp_parse_www_authenticate(line, &value) == 0 && chosen.scheme != rtsp_auth_digest) {
      // The first of each scheme; Digest (2) ranks above Basic (1).
      rtsp_challenge c;
      if (rtsp_challenge_pick(value, &c) > chosen.scheme) chosen = c;
    }
  }
  return -1;
}

int rtsp_parse_setup_response(char* text, rtsp_reply* reply) {
  reply->content_length = 0;
  reply->transport[0] = '\0';
  reply->interleaved[0] = reply->interleaved[1] = -1;
  char* line = text;
  char* next = nullptr;
  for (;;) {
    if (!line) return -1;
    next = next_line(line);
    if (strncmp(line, "RTSP/", 5) == 0) break;
    line = next;
  }
  unsigned status = 0;
  if (rtsp_parse_status_line(line, &status) != 0) return -1;
  reply->status = status;
  if (status != 200) return -2;
  for (line = next; line; line = next) {
    if (blank_line(line)) return 0;
    next = next_line(line);
    if (rtsp_parse_cseq(line, &reply->cseq) == 0) continue;
    if (rtsp_parse_content_length(line, &reply->content_length) == 0) continue;
    if (header_value(line, "session")) {
      if (reply->session_id[0] == '\0') rtsp_parse_session(line, reply);
      continue;
    }
    rtsp_parse_transport(line, reply);
  }
  return -1;
}

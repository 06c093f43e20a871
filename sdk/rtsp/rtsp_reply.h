#pragma once
// Parsers of RTSP reply heads. They work in place on a NUL-terminated buffer.
#include "sdk/rtsp/rtsp_challenge.h"

// One per RTSP client. Not cleared between replies: a header that a reply lacks keeps
// the earlier value (the session id is emptied by the client at each connect), except
// the content length, which every reply resets to 0.
struct rtsp_reply {
  unsigned status;
  unsigned cseq;            // read, not used by the client
  char session_id[65];      // cut at ';' or white space; at most 64 characters
  unsigned session_timeout; // from ";timeout=", 0 when absent
  int content_length;
  // The challenge the client answers (see rtsp_parse_response).
  int auth_scheme;          // rtsp_auth_*
  char realm[256];
  char nonce[256];          // real cameras send nonces longer than 47 characters
  char opaque[256];         // Digest: given back as it came; empty when absent
  int digest_qop;           // Digest: 1 when answered with qop=auth, nc and cnonce
  int stale;                // Digest: 1 when the challenge said stale=true
  char transport[256];      // Transport header value, cut at 255 characters
  int interleaved[2];       // interleaved=a-b of the Transport header; -1 when absent
};

// Status of the reply, or -1 (no status line, or no blank line ending the head).
// *body is set to the first byte after the blank line (null on -1).
// Of the reply's challenges (several WWW-Authenticate lines, several challenges
// in a line) the first Digest one the client can answer is taken; else a Basic
// one, when no challenge is held yet. A reply without either keeps the held one.
int rtsp_parse_response(char* text, rtsp_reply* reply, char** body);

// 0; -2 when the status is not 200; -1 for text that does not parse. Lines before the
// first one that begins with "RTSP/" are skipped. A session id is taken only while the
// reply holds none.
int rtsp_parse_setup_response(char* text, rtsp_reply* reply);

// Header line parsers: one NUL-terminated line (no line end), 0 when it matched.
// Header names are matched in any case, with any blanks after the colon.
int rtsp_parse_status_line(const char* line, unsigned* status);
int rtsp_parse_cseq(const char* line, unsigned* cseq);
int rtsp_parse_session(const char* line, rtsp_reply* reply);
int rtsp_parse_content_length(const char* line, int* length);
// Sets *value to the challenge text after the colon and any blanks (inside `line`).
int rtsp_parse_www_authenticate(const char* line, const char** value);
int rtsp_parse_transport(const char* line, rtsp_reply* reply);
// Reads one WWW-Authenticate value into the reply (rtsp_challenge_pick): a Digest
// challenge the client can answer -> 2, else a Basic one -> 1, else 0 (the scheme
// is set to the result).
int rtsp_parse_challenge(const char* value, rtsp_reply* reply);

#pragma once
// The authentication challenges of one WWW-Authenticate value (RFC 7235): one
// or more challenges, each a scheme with parameters in any order, quoted or
// not, names in any case. The client answers Basic, and Digest with MD5 with
// or without qop=auth (RFC 2617).

enum { rtsp_auth_none = 0, rtsp_auth_basic = 1, rtsp_auth_digest = 2 };

// The challenge the client answers.
struct rtsp_challenge {
  int scheme;          // rtsp_auth_*; none when no challenge can be answered
  char realm[256];
  char nonce[256];     // Digest
  char opaque[256];    // Digest: given back as it came; empty when absent
  int qop_auth;        // Digest: 1 when the answer carries qop=auth, nc and cnonce
  int stale;           // Digest: 1 for stale=true (the nonce was renewed)
};

// Reads every challenge of the value and picks the one the client can
// answer: the first Digest challenge with a realm and a nonce, MD5 or no
// algorithm named, and qop absent or a list holding "auth"; else the first
// Basic one with a realm. A value malformed anywhere (an unterminated quoted
// string, a control character, a value longer than its field, a parameter
// given twice, text where a comma belongs) holds no usable challenge.
// Returns the scheme written to out->scheme.
int rtsp_challenge_pick(const char* value, rtsp_challenge* out);

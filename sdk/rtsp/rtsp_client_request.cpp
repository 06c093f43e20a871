// Request texts and the Authorization line. Requests are built in growing
// strings: a Digest line with a long realm, nonce, opaque and URL never
// overflows.
#include <sys/random.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/crypto/base64.h"
#include "cloud/crypto/md5.h"
#include "sdk/rtsp/rtsp_client.h"

namespace {

// The format attribute makes the compiler check each call's arguments against its format string,
// as it does for printf.
void add(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Measures the text with vsnprintf on a copy of the argument list, because a va_list can be
// consumed only once. It then formats straight into the string's tail. A format error or empty
// text (n <= 0) leaves the string unchanged.
void add(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    size_t at = out->size();
    // One extra byte holds the terminator vsnprintf writes; the next resize drops it. Example: out
    // "ab" and text "xyz" (n=3) resize to 6, write "xyz\0" at 2, then shrink to 5.
    out->resize(at + static_cast<size_t>(n) + 1);
    vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, format, args);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(args);
}

void backchannel_line(std::string* out) { add(out, "Require: %s\r\n", rtsp_backchannel_tag); }

// The text as a quoted string: its quotes and backslashes escaped.
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    // Example: a"b becomes "a\"b", with the outer quotes added.
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

// A client nonce of 16 hexadecimal characters from getrandom; false when the
// kernel gave none.
bool make_cnonce(char out[17]) {
  unsigned char raw[8];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so it loops until all 8 are in. An interrupt by a
  // signal retries; any other error fails.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // Each byte becomes two hex digits. A size of 3 leaves room for the terminator, so the last call
  // ends the 16 characters with out[16] = '\0'.
  for (size_t i = 0; i < sizeof raw; ++i) snprintf(out + 2 * i, 3, "%02x", raw[i]);
  return true;
}

}  // namespace

// Answers the challenge held in client->reply, the last parsed reply. It returns 0 with an empty
// line for no scheme, -1 for an unknown scheme or a Digest challenge without realm, and -2 when
// encoding or the client nonce fails.
int rtsp_build_authorization(rtsp_client* client, const char* method, const char* uri,
                             std::string* out) {
  out->clear();
  const rtsp_reply& reply = client->reply;
  switch (reply.auth_scheme) {
    case rtsp_auth_none:
      return 0;
    case rtsp_auth_basic: {
      std::string pair = std::string(client->user) + ":" + client->password;
      // Base64 output size plus terminator: a 10-byte pair needs 4*4+1 = 17 bytes.
      std::vector<char> encoded(4 * ((pair.size() + 2) / 3) + 1);
      int n = base64_encode(encoded.data(), pair.data(), pair.size());
      if (n <= 0) return -2;
      add(out, "Authorization: Basic %s\r\n", encoded.data());
      return 0;
    }
    case rtsp_auth_digest: {
      if (reply.realm[0] == '\0') return -1;
      std::string path(uri ? uri : "");
      size_t query = path.find('?');
      // The query is cut before hashing and before the uri= field, so both use the same text.
      if (query != std::string::npos) path.erase(query);
      std::string ha1 = md5_hex(std::string(client->user) + ":" + reply.realm + ":" + client->password);
      std::string ha2 = md5_hex(std::string(method) + ":" + path);
      char nc[9] = {};
      char cnonce[17] = {};
      std::string response;
      if (reply.digest_qop) {
        if (!make_cnonce(cnonce)) return -2;
        // The count restarts whenever the camera issues a new nonce, so the first request under it
        // sends nc=00000001.
        if (strcmp(client->counted_nonce, reply.nonce) != 0) {
          memcpy(client->counted_nonce, reply.nonce, sizeof client->counted_nonce);
          client->nonce_count = 0;
        }
        // Eight hex digits: the third request under one nonce sends 00000003.
        snprintf(nc, sizeof nc, "%08x", ++client->nonce_count);
        response = md5_hex(ha1 + ":" + reply.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
      } else {
        // Without qop the response hashes only HA1, the nonce and HA2.
        response = md5_hex(ha1 + ":" + reply.nonce + ":" + ha2);
      }
      // Realm and nonce go through quoted() so their quotes are escaped; the user and the path are
      // inserted as they are.
      add(out, "Authorization: Digest username=\"%s\", realm=%s, nonce=%s, uri=\"%s\", response=\"%s\"",
          client->user, quoted(reply.realm).c_str(), quoted(reply.nonce).c_str(), path.c_str(),
          response.c_str());
      if (reply.opaque[0]) add(out, ", opaque=%s", quoted(reply.opaque).c_str());
      if (reply.digest_qop) add(out, ", qop=auth, nc=%s, cnonce=\"%s\"", nc, cnonce);
      *out += "\r\n";
      return 0;
    }
    default:
      return -1;
  }
}

std::string rtsp_request_describe(rtsp_client* client, const std::string& authorization) {
  std::string r;
  add(&r, "DESCRIBE %s RTSP/1.0\r\n", client->url);
  // Post-increment: each request built uses up one sequence number, even if it is never sent.
  add(&r, "CSeq: %d\r\n", client->cseq++);
  add(&r, "User-Agent: %s\r\n", rtsp_user_agent);
  // The line is empty or already ends in CRLF.
  r += authorization;
  r += "Accept: application/sdp\r\n";
  // Asked with credentials too: a camera that wants a password (all real
  // ones) offers its backchannel only to a DESCRIBE that requires it.
  if (client->backchannel.load() == 1) backchannel_line(&r);
  r += "\r\n";
  return r;
}

std::string rtsp_request_setup(rtsp_client* client, const char* control, int index,
                               const std::string& authorization) {
  std::string r;
  add(&r, "SETUP %s RTSP/1.0\r\n", control);
  add(&r, "CSeq: %d\r\n", client->cseq++);
  // Interleaved channels come in pairs per track: track 1 gets 2-3.
  add(&r, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n", 2 * index, 2 * index + 1);
  // The first SETUP has no session yet; later ones carry the one its reply gave.
  if (client->session_id[0]) add(&r, "Session: %s\r\n", client->session_id);
  r += authorization;
  add(&r, "User-Agent: %s\r\n", rtsp_user_agent);
  r += "\r\n";
  return r;
}

std::string rtsp_request_setup_backchannel(rtsp_client* client, const char* control, int index,
                                           const std::string& authorization) {
  std::string r;
  add(&r, "SETUP %s RTSP/1.0\r\n", control);
  add(&r, "CSeq: %d\r\n", client->cseq++);
  add(&r, "User-Agent: %s\r\n", rtsp_user_agent);
  backchannel_line(&r);
  add(&r, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n", 2 * index, 2 * index + 1);
  r += authorization;
  if (client->session_id[0]) add(&r, "Session: %s\r\n", client->session_id);
  r += "\r\n";
  return r;
}

std::string rtsp_request_play(rtsp_client* client, const std::string& authorization) {
  std::string r;
  add(&r, "PLAY %s RTSP/1.0\r\n", client->url);
  add(&r, "CSeq: %d\r\n", client->cseq++);
  add(&r, "Session: %s\r\n", client->session_id);
  add(&r, "User-Agent: %s\r\n", rtsp_user_agent);
  r += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
  if (client->backchannel.load() == 1) backchannel_line(&r);
  r += authorization;
  r += "\r\n";
  return r;
}

std::string rtsp_request_teardown(rtsp_client* client, const std::string& authorization) {
  std::string r;
  add(&r, "TEARDOWN %s RTSP/1.0\r\n", client->url);
  add(&r, "CSeq: %d\r\n", client->cseq++);
  add(&r, "Session: %s\r\n", client->session_id);
  add(&r, "User-Agent: %s\r\n", rtsp_user_agent);
  if (client->backchannel.load() == 1) backchannel_line(&r);
  r += authorization;
  r += "\r\n";
  return r;
}

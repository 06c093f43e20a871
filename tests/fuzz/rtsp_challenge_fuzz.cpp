// libFuzzer target: WWW-Authenticate values as a camera may send them, read by
// the challenge parser and answered with an Authorization line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/rtsp/rtsp_client.h"

namespace {

bool bounded(const char* field, size_t size) { return strnlen(field, size) < size; }

// No byte that could end or split the header line the answer goes into.
bool one_line(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p == '\r' || *p == '\n') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rtsp_client* client = rtsp_client_new("rtsp://cam/live?x=1", "admin", "pa:ss", 0, 0, 0);
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  rtsp_challenge c;
  const int scheme = rtsp_challenge_pick(text.data(), &c);
  if (scheme != c.scheme || scheme < rtsp_auth_none || scheme > rtsp_auth_digest) __builtin_trap();
  if (!bounded(c.realm, sizeof c.realm) || !bounded(c.nonce, sizeof c.nonce) || !bounded(c.opaque, sizeof c.opaque))
    __builtin_trap();
  if (!one_line(c.realm) || !one_line(c.nonce) || !one_line(c.opaque)) __builtin_trap();
  if (scheme != rtsp_auth_none && c.realm[0] == '\0') __builtin_trap();
  if (scheme == rtsp_auth_digest && c.nonce[0] == '\0') __builtin_trap();

  client->reply = rtsp_reply{};
  rtsp_parse_challenge(text.data(), &client->reply);
  std::string line;
  if (rtsp_build_authorization(client, "DESCRIBE", client->url, &line) != 0) __builtin_trap();
  // Nothing without a challenge; else one header line.
  if (scheme == rtsp_auth_none ? !line.empty()
                               : line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0 ||
                                     line.find_first_of("\r\n") != line.size() - 2)
    __builtin_trap();
  return 0;
}

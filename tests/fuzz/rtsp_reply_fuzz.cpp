// libFuzzer target: the RTSP reply parsers (DESCRIBE and SETUP forms) on arbitrary
// text, one reply record carried across both as the client does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/rtsp/rtsp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char> copy = text;
  rtsp_reply reply{};
  char* body = nullptr;
  int status = rtsp_parse_response(text.data(), &reply, &body);
  if (status >= 0 && (body < text.data() || body > text.data() + size)) __builtin_trap();
  if (status < 0 && body) __builtin_trap();
  rtsp_parse_setup_response(copy.data(), &reply);
  if (strnlen(reply.session_id, sizeof reply.session_id) == sizeof reply.session_id ||
      strnlen(reply.realm, sizeof reply.realm) == sizeof reply.realm ||
      strnlen(reply.nonce, sizeof reply.nonce) == sizeof reply.nonce ||
      strnlen(reply.opaque, sizeof reply.opaque) == sizeof reply.opaque ||
      strnlen(reply.transport, sizeof reply.transport) == sizeof reply.transport ||
      reply.content_length < 0)
    __builtin_trap();
  return 0;
}

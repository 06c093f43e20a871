// Reply heads from the network: fed in chunks whose sizes come from the input,
// then the line functions over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/net/http_head.h"
#include "sdk/net/httpcli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static onvif_httpcli* client = onvif_httpcli_create_default();
  if (!client || size < 1) return 0;
  // The first byte picks the chunk size (1..256).
  size_t chunk = static_cast<size_t>(data[0]) + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;
  onvif_httpcli_reset_reply(client);
  int r = 1;
  for (size_t at = 0; at < length && r == 1; at += chunk) {
    size_t n = length - at < chunk ? length - at : chunk;
    r = onvif_httpcli_take_head(client, text + at, static_cast<int>(n));
  }
  if (r == 0) {
    if (client->received > client->body_capacity - 1) __builtin_trap();
    if (client->has_content_length && client->received > client->content_length) __builtin_trap();
    if (client->head_length > HTTPCLI_HEAD_MAX) __builtin_trap();
  }
  std::vector<char> copy(text, text + length);
  copy.push_back('\0');
  for (char* line = copy.data(); line;) {
    char* next = http_next_line(line);
    http_parse_status(line);
    int64_t value;
    http_parse_content_length(line, &value);
    line = next;
  }
  return 0;
}

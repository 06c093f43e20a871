// libFuzzer target: a datagram heard in a LAN search's or bind's window (from
// anyone on the local network) as the exchange reads it: its text up to the
// first NUL of the receive buffer, judged against a search and a bind.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cloud/c2d_lan_answer.h"

namespace {

// The seeds carry this session, so that answers to the exchange are explored.
const std::string kSession = "0123456789abcdef0123456789abcdef";
constexpr size_t kDatagram = 1024;

bool is_text(const cJSON* item, const char* text) {
  return cJSON_IsString(item) && item->valuestring && std::strcmp(item->valuestring, text) == 0;
}

// What an answer taken always is: an object carrying this exchange's session,
// or no session and the command's name.
void check_taken(const std::string& text, const char* msg) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_ParseWithLength(text.data(), text.size()),
                                                        cJSON_Delete);
  if (!cJSON_IsObject(json.get())) __builtin_trap();
  const cJSON* sess = cJSON_GetObjectItemCaseSensitive(json.get(), "sess");
  if (sess && !cJSON_IsNull(sess)) {
    if (!is_text(sess, kSession.c_str())) __builtin_trap();
  } else if (!is_text(cJSON_GetObjectItemCaseSensitive(json.get(), "msg"), msg)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kDatagram) return 0;  // a longer datagram is dropped whole
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string text(bytes, strnlen(bytes, size));
  int status = 0;
  if (c2d_lan_datagram_answer(text.data(), text.size(), "c2d.search", kSession, nullptr, &status))
    check_taken(text, "c2d.search");
  status = 0;
  if (c2d_lan_datagram_answer(text.data(), text.size(), "c2d.bind_user", kSession, "DEV-42", &status))
    check_taken(text, "c2d.bind_user");
  return 0;
}

// libFuzzer target: a device's reply as the P2P client library takes it: the
// reply code and the reshaped device-information and answer texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "p2ptandu/device_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace p2ptandu;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json reply(cJSON_ParseWithLength(text.data(), text.size()));
  if (reply && cJSON_IsObject(reply.get())) {
    ReplyCode(reply.get());
    const std::string info = DeviceInfoText(reply.get());
    if (info.size() > kMaxDeviceLine) __builtin_trap();
    AnswerText(reply.get());
    Member(reply.get(), "token", 128);
  }
  return 0;
}

// ProbeMatch answers as a search receives them: any datagram, any length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/onvif/discovery_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 61440) return 0;  // a search never receives more
  // Exactly `size` bytes, unterminated, so that any read past them shows.
  std::unique_ptr<char[]> answer(new char[size ? size : 1]);
  if (size) std::memcpy(answer.get(), data, size);
  std::string json;
  wsd_probe_match_json(answer.get(), static_cast<int>(size), "10.0.0.1", &json);

  std::unique_ptr<char[]> scope(new char[size ? size : 1]);
  if (size) std::memcpy(scope.get(), data, size);
  url_decode(scope.get(), size);
  return 0;
}

// libFuzzer target: the SDP parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/rtsp/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  // The parser reads a C string, so the copy gets a terminator that arbitrary input may lack.
  text.push_back('\0');
  sdp_description d;
  if (sdp_parse(text.data(), &d) == 0) {
    // A count above sdp_max_media would mean more media than the array holds.
    if (d.media_count > sdp_max_media) __builtin_trap();
    for (unsigned i = 0; i < d.media_count; ++i) {
      const sdp_media& m = d.media[i];
      // A strnlen equal to the field's size means no terminator within it, and a payload type of
      // 128 or more cannot fit RTP's seven bits.
      if (strnlen(m.media_type, sizeof m.media_type) == sizeof m.media_type ||
          strnlen(m.encoding, sizeof m.encoding) == sizeof m.encoding ||
          strnlen(m.config, sizeof m.config) == sizeof m.config ||
          strnlen(m.control, sizeof m.control) == sizeof m.control || m.payload_type >= 128)
        __builtin_trap();
    }
  }
  return 0;
}

// Chunked reply bodies from the network: the same bytes fed whole and in
// pieces whose size comes from the input must give the same verdict and body,
// a verdict once given never changes, and the body never passes the cap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/net/http_chunked.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr size_t kCap = 4096;
  // The first byte picks the piece size (1..256).
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  HttpChunkedDecoder whole(kCap);
  const int whole_state = whole.Feed(text, length);
  HttpChunkedDecoder pieces(kCap);
  int state = 0;
  for (size_t at = 0; at < length; at += piece) {
    const size_t n = length - at < piece ? length - at : piece;
    const int next = pieces.Feed(text + at, n);
    if (state != 0 && next != state) __builtin_trap();
    state = next;
  }
  if (state != whole_state || pieces.body() != whole.body()) __builtin_trap();
  if (whole.body().size() > kCap) __builtin_trap();
  return 0;
}

/*
 * Copies a byte range in fixed 64-byte memcpy steps, then copies the rest in one call.
 */
#include "media/render/copy_block.h"

#include <cstring>

void CopyBlock64(void* destination, const void* source, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (size_t blocks = count / 64; blocks != 0; --blocks) {
    std::memcpy(d, s, 64);  // fixed size: the compiler emits wide moves
    d += 64;
    s += 64;
  }
  // The count % 64 tail bytes; zero when count is a multiple of 64.
  std::memcpy(d, s, count % 64);
}

#include "media/render/bmp_writer.h"

#include <cstdio>

#include "media/render/yuv_to_bgr.h"
#include "sdk/runtime/trace.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
// Both headers and the pixel data must stay addressable by the 32-bit fields.
constexpr uint64_t kMaxImageBytes = 0x7FFFFFFFu - kFileHeaderSize - kInfoHeaderSize;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

int SaveBmpFile(const char* path, const uint8_t* bgr, int width, int height) {
  if (!path || !bgr || width <= 0 || height <= 0) return -1;
  const uint64_t line = BgrLineSize(width);
  const uint64_t image_size = line * static_cast<uint64_t>(height);
  if (image_size > kMaxImageBytes) return -1;

  FILE* file = std::fopen(path, "wb");
  if (!file) {
    zr_trace("Failed to open file %s\n", path);
    return -1;
  }

  uint8_t file_header[kFileHeaderSize] = {'B', 'M'};
  Put32(file_header + 2, static_cast<uint32_t>(image_size) + kFileHeaderSize + kInfoHeaderSize);
  // bytes 6..9: two reserved 16-bit zeros
  Put32(file_header + 10, kFileHeaderSize + kInfoHeaderSize);
  size_t count = std::fwrite(file_header, kFileHeaderSize, 1, file);
  if (count != 1) {
    zr_trace("Failed  to write bmpheader to file the count is %d\n", static_cast<int>(count));
    std::fclose(file);
    return -1;
  }

  uint8_t info_header[kInfoHeaderSize] = {};
  Put32(info_header + 0, kInfoHeaderSize);
  Put32(info_header + 4, static_cast<uint32_t>(width));
  Put32(info_header + 8, static_cast<uint32_t>(height));  // positive: bottom-up rows
  Put16(info_header + 12, 1);                             // planes
  Put16(info_header + 14, 24);                            // bits per pixel
  // 16: compression 0 (none)
  Put32(info_header + 20, static_cast<uint32_t>(image_size));
  // 24..39: resolutions and colour counts, all 0
  count = std::fwrite(info_header, kInfoHeaderSize, 1, file);
  if (count != 1) {
    zr_trace("Failed  to write bmpinfo to file the count is %d %d\n", static_cast<int>(count),
             static_cast<int>(kInfoHeaderSize));
    std::fclose(file);
    return -1;
  }

  count = std::fwrite(bgr, 1, static_cast<size_t>(image_size), file);
  if (count != image_size) {
    zr_trace("Failed to write rgbbuf to file the count is %d\n", static_cast<int>(count));
    std::fclose(file);
    return -1;
  }
  // Buffered bytes reach the file only here: a failed close is a failed write.
  return std::fclose(file) == 0 ? 1 : -1;
}

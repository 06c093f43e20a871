// Writing one snapshot file from a picture's planes, and its result event.
#include <cstdio>
#include <cstring>

#include "include/ZROnvif.h"
#include "media/render/bmp_writer.h"
#include "media/render/jpeg_writer.h"
#include "media/render/video_render_base.h"
#include "media/render/yuv_to_bgr.h"
#include "sdk/dispatch/client_callback.h"

int CCliVideoRenderBase::SaveSnapshot(int width, int height, int y_line_size, const uint8_t* y,
                                      const uint8_t* u, const uint8_t* v, const char* path) {
  // Stays the failure event unless the chosen writer succeeds, so unusable input still gets an
  // answer.
  int event = ZR_EV_SNAPSHOT_FAILED;
  // Sizes come from the camera's stream: unusable ones give no file.
  const bool usable = path && y && u && v && width > 0 && height > 0 &&
                      y_line_size >= width && y_line_size >= 2 && work_buffer_;
  if (usable) {
    // Example: a picture 1280 wide becomes a JPEG, and one 1920 wide becomes a BMP.
    event = width < kBmpMinWidth ? WriteJpeg(width, height, y_line_size, y, u, v, path)
                                 : WriteBmp(width, height, y_line_size, y, u, v, path);
  }
  // Each call reports once, whatever the outcome, so every served path gets its event.
  ReportSnapshot(event, path);
  return event;
}

int CCliVideoRenderBase::WriteJpeg(int width, int height, int y_line_size, const uint8_t* y,
                                   const uint8_t* u, const uint8_t* v, const char* path) {
  size_t size = 0;
  const Yuv420Planes planes{y, u, v, y_line_size, width, height};
  // The stream must fit the fixed work buffer, and a larger one fails the encode. The JPEG also
  // drops up to 15 bottom rows, since only whole 16-row bands are written.
  if (!EncodeYuv420Jpeg(planes, kJpegQuality, work_buffer_.get(), kWorkBufferSize, &size)) {
    return ZR_EV_SNAPSHOT_FAILED;
  }
  // Opened only after a successful encode, so a failed encode creates no file.
  FILE* file = std::fopen(path, "wb+");
  if (!file) return ZR_EV_SNAPSHOT_FAILED;
  const bool written = std::fwrite(work_buffer_.get(), 1, size, file) == size;
  // The close flushes what is still buffered: it must succeed as well.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? ZR_EV_SNAPSHOT_WRITTEN : ZR_EV_SNAPSHOT_FAILED;
}

int CCliVideoRenderBase::WriteBmp(int width, int height, int y_line_size, const uint8_t* y,
                                  const uint8_t* u, const uint8_t* v, const char* path) {
  // Multiplied in 64 bits, so a large width times height cannot wrap before the size check.
  const uint64_t bytes = static_cast<uint64_t>(BgrLineSize(width)) * static_cast<uint64_t>(height);
  if (bytes > kWorkBufferSize) return ZR_EV_SNAPSHOT_FAILED;
  // Clears the whole buffer, so any bytes the conversion leaves unwritten, such as row padding,
  // reach the file as zeros.
  std::memset(work_buffer_.get(), 0, kWorkBufferSize);
  Yuv420ToBgr24(work_buffer_.get(), y, u, v, y_line_size, width, height);
  // SaveBmpFile answers 1 only when the file was written and closed whole.
  return SaveBmpFile(path, work_buffer_.get(), width, height) == 1 ? ZR_EV_SNAPSHOT_WRITTEN
                                                                   : ZR_EV_SNAPSHOT_FAILED;
}

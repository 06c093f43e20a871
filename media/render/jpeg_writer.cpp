/*
 * Compresses planar YUV 4:2:0 into a caller's buffer through libjpeg's raw-data path.
 * EncodeYuv420Jpeg checks the sizes and rounds the height down to whole 16-row bands. It also
 * decides whether rows are passed straight from the planes or copied with padding. Compress then
 * runs libjpeg behind a setjmp error exit and feeds one band per jpeg_write_raw_data call. The
 * memory destination collects output in a 4096-byte pool block and appends it to the caller's
 * buffer, failing through ERREXIT once capacity would be exceeded.
 */
#include "media/render/jpeg_writer.h"

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kStagingBytes = 4096;
constexpr int kMaxDimension = static_cast<int>(JPEG_MAX_DIMENSION);
constexpr int kBandRows = 16;  // one iMCU row of 4:2:0: 16 Y rows, 8 U and 8 V rows

// pub must stay first: libjpeg keeps a pointer to it, and the callbacks cast that pointer back to
// MemoryDest.
struct MemoryDest {
  jpeg_destination_mgr pub;
  uint8_t* buffer;
  size_t capacity;
  size_t* size;
  size_t total;
  JOCTET* staging;
};

void Append(j_compress_ptr cinfo, MemoryDest* dest, size_t bytes) {
  // Compared as a subtraction so the check cannot overflow; total never passes capacity, so
  // capacity - total does not wrap.
  if (bytes > dest->capacity - dest->total) ERREXIT(cinfo, JERR_BUFFER_SIZE);
  std::memcpy(dest->buffer + dest->total, dest->staging, bytes);
  dest->total += bytes;
  *dest->size = dest->total;
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
  // This block comes from the image pool, which libjpeg releases when the compression finishes or
  // is destroyed.
  dest->staging = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                 kStagingBytes));
  dest->pub.next_output_byte = dest->staging;
  dest->pub.free_in_buffer = kStagingBytes;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
  // libjpeg calls this only when the staging block is full, so all 4096 bytes are appended.
  Append(cinfo, dest, kStagingBytes);
  dest->pub.next_output_byte = dest->staging;
  dest->pub.free_in_buffer = kStagingBytes;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
  // This is the tail still in staging. A full caller buffer here also jumps out through ErrorExit.
  const size_t used = kStagingBytes - dest->pub.free_in_buffer;
  if (used) Append(cinfo, dest, used);
  *dest->size = dest->total;
}

// A fatal libjpeg error ends this picture, never the process.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  // The jump returns to the setjmp in Compress, which destroys the compressor and answers false.
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Rows handed to libjpeg: straight into the planes when every row is long
// enough for the padded block width libjpeg reads, else copies with the last
// sample repeated into the padding.
struct Bands {
  JSAMPROW y_rows[kBandRows];
  JSAMPROW u_rows[kBandRows / 2];
  JSAMPROW v_rows[kBandRows / 2];
  JSAMPARRAY planes[3];
  bool direct;
  size_t y_padded, c_padded;
  uint8_t* staging;  // 16 Y rows then 8 U and 8 V rows, used when !direct
};

void CopyPadded(uint8_t* to, const uint8_t* from, size_t have, size_t padded) {
  std::memcpy(to, from, have);
  // Example: have 100, padded 112 repeats the 100th sample into the 12 padding bytes, so the edge
  // blocks read no stray data.
  std::memset(to + have, from[have - 1], padded - have);
}

void FillBand(const Yuv420Planes& p, Bands* b, int first_row) {
  const size_t y_stride = static_cast<size_t>(p.y_line_size);
  // Chroma rows are half the Y stride apart, as in RenderPicture.
  const size_t c_stride = y_stride / 2;
  // first_row is a multiple of 16, so the band at row 32 starts at chroma row 16.
  const size_t c_first = static_cast<size_t>(first_row) / 2;
  for (int r = 0; r < kBandRows; ++r) {
    const uint8_t* row = p.y + (static_cast<size_t>(first_row) + r) * y_stride;
    if (b->direct) {
      b->y_rows[r] = const_cast<JSAMPROW>(row);
    } else {
      b->y_rows[r] = b->staging + r * b->y_padded;
      // After the checks in EncodeYuv420Jpeg the width is the shorter of the two, so whole visible
      // rows are copied.
      CopyPadded(b->y_rows[r], row, std::min(static_cast<size_t>(p.width), y_stride), b->y_padded);
    }
  }
  // Rounded up for odd widths: width 101 gives 51 chroma samples, capped at the chroma stride.
  const size_t c_width = std::min((static_cast<size_t>(p.width) + 1) / 2, c_stride);
  // The chroma staging follows the 16 Y rows: first 8 U rows, then 8 V rows.
  uint8_t* c_staging = b->staging + kBandRows * b->y_padded;
  for (int r = 0; r < kBandRows / 2; ++r) {
    const uint8_t* urow = p.u + (c_first + r) * c_stride;
    const uint8_t* vrow = p.v + (c_first + r) * c_stride;
    if (b->direct) {
      b->u_rows[r] = const_cast<JSAMPROW>(urow);
      b->v_rows[r] = const_cast<JSAMPROW>(vrow);
    } else {
      b->u_rows[r] = c_staging + r * b->c_padded;
      b->v_rows[r] = c_staging + (kBandRows / 2 + r) * b->c_padded;
      CopyPadded(b->u_rows[r], urow, c_width, b->c_padded);
      CopyPadded(b->v_rows[r], vrow, c_width, b->c_padded);
    }
  }
}

// Holds no object with a destructor: a libjpeg error leaves it by longjmp.
bool Compress(const Yuv420Planes& p, int rows, int quality, uint8_t* out, size_t capacity,
              size_t* size, Bands* bands) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  // Reached a second time after any libjpeg error, including a full output buffer.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // cinfo was zeroed and then created, so dest is null and a fresh MemoryDest is allocated.
  jpeg_memory_dest(&cinfo, out, capacity, size);
  cinfo.image_width = static_cast<JDIMENSION>(p.width);
  cinfo.image_height = static_cast<JDIMENSION>(rows);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  // TRUE keeps the quantizers within baseline limits.
  jpeg_set_quality(&cinfo, quality, TRUE);
  // With raw input, libjpeg takes the planes as sampled. Y at 2x2 against U and V at 1x1 declares
  // 4:2:0, and each write must bring 16 Y rows and 8 chroma rows.
  cinfo.raw_data_in = TRUE;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // rows is a multiple of 16, so every call gets a full band. Example: height 1080 writes 67
  // bands, 1072 rows.
  for (int row = 0; row < rows; row += kBandRows) {
    FillBand(p, bands, row);
    jpeg_write_raw_data(&cinfo, bands->planes, kBandRows);
  }
  // Flushes the last staged bytes through TermDestination; a full buffer can fail here too.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

void jpeg_memory_dest(j_compress_ptr cinfo, uint8_t* buffer, size_t capacity, size_t* size) {
  // Allocated once per compressor and reused when the function is called again.
  if (!cinfo->dest) {
    cinfo->dest = static_cast<jpeg_destination_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT,
                                   sizeof(MemoryDest)));
  }
  auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
  dest->pub.init_destination = InitDestination;
  dest->pub.empty_output_buffer = EmptyOutputBuffer;
  dest->pub.term_destination = TermDestination;
  dest->buffer = buffer;
  // A null buffer has no room, so any output fails with JERR_BUFFER_SIZE.
  dest->capacity = buffer ? capacity : 0;
  dest->size = size;
  dest->total = 0;
  dest->staging = nullptr;
  *size = 0;
}

bool EncodeYuv420Jpeg(const Yuv420Planes& p, int quality, uint8_t* out, size_t capacity,
                      size_t* size) {
  *size = 0;
  // A stride of at least 2 gives chroma rows a non-zero stride. Width and height must fit
  // libjpeg's dimension limit.
  if (!p.y || !p.u || !p.v || !out || p.width <= 0 || p.height <= 0 ||
      p.width > kMaxDimension || p.height > kMaxDimension || p.y_line_size < p.width || p.y_line_size < 2) {
    return false;
  }
  // Example: height 30 encodes 16 rows; height 15 leaves 0 and fails.
  const int rows = p.height / kBandRows * kBandRows;
  if (rows == 0) return false;

  Bands bands{};
  bands.planes[0] = bands.y_rows;
  bands.planes[1] = bands.u_rows;
  bands.planes[2] = bands.v_rows;
  // libjpeg reads whole 8x8 blocks: Y rows to the next multiple of 16 (one
  // 4:2:0 MCU), chroma rows to the next multiple of 8.
  const size_t width = static_cast<size_t>(p.width);
  // Example: width 100 pads to 112 Y samples and 56 chroma samples.
  bands.y_padded = (width + 15) / 16 * 16;
  bands.c_padded = bands.y_padded / 2;
  const size_t y_stride = static_cast<size_t>(p.y_line_size);
  // Example: width 1920 with stride 1920 passes pointers into the planes, while width 100 with
  // stride 100 copies.
  bands.direct = y_stride >= bands.y_padded && y_stride / 2 >= bands.c_padded;
  std::vector<uint8_t> staging;
  if (!bands.direct) {
    // 16 Y rows plus 8 U and 8 V rows. For width 100 that is 16*112 + 16*56 = 2688 bytes.
    staging.resize(kBandRows * bands.y_padded + kBandRows * bands.c_padded);
    bands.staging = staging.data();
  }
  // staging outlives Compress, which covers every FillBand.
  return Compress(p, rows, quality, out, capacity, size, &bands);
}

#pragma once
// JPEG headers for RTP/JPEG frames (RFC 2435): the frame's payload carries only
// the scan; the receiver writes the JFIF header from type, size and tables.
#include <cstddef>
#include <cstdint>

constexpr size_t jpeg_qtable_bytes = 128;  // luminance then chrominance, zig-zag order

// Tables for a Q factor: Q is clamped to 1..99 (0 -> 1); factor 5000 / Q below
// 50, else 200 - 2 Q; each base entry becomes (factor x entry + 50) / 100 in 1..255.
void jpeg_make_qtables(int q, uint8_t tables[jpeg_qtable_bytes]);

// Bytes of the header for `table_bytes` of quantisation tables (one table when
// 64 or fewer) and a restart interval (0: none).
size_t jpeg_header_size(size_t table_bytes, int restart_interval);

// Writes the header (SOI up to SOS) into `out`, which holds jpeg_header_size bytes;
// type 1 is 4:2:0, other types 4:2:2. Returns the bytes written.
size_t jpeg_make_header(uint8_t* out, int type, int width, int height, const uint8_t* tables,
                        size_t table_bytes, int restart_interval);

// One Huffman-table segment (FF C4): class and id, 16 code counts, the values.
uint8_t* jpeg_write_huffman_table(uint8_t* out, int table_class, int table_id,
                                  const uint8_t counts[16], const uint8_t* values,
                                  size_t value_count);

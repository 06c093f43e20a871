#pragma once
// Where a written AVI header keeps the sizes and counts that the muxer fills
// in only when it finishes the file: the RIFF and movi list sizes, the total
// frame count and each stream's length. The writer keeps them current while
// it records, so that a file cut before its end still tells the truth about
// what it holds.
#include <cstddef>
#include <cstdint>

struct AviHeaderFields {
  int64_t riff_size_at = -1;     // the RIFF chunk's size word
  int64_t total_frames_at = -1;  // avih: total frames
  int64_t video_length_at = -1;  // strh of the video stream: length (frames); -1 without one
  int64_t audio_length_at = -1;  // strh of the audio stream: length (sample frames); -1 without one
  int64_t movi_size_at = -1;     // the movi list's size word
};

// The fields of the header at the start of `bytes` (a file's first `length`
// bytes, up to and including the movi list's head): false when no such
// header is there.
bool FindAviHeaderFields(const uint8_t* bytes, size_t length, AviHeaderFields* fields);

// Walks the RIFF chunks of an AVI header to the fields the writer keeps current.
#include "platform/avilib/avi_header_fields.h"

#include <cstring>

namespace {

struct Chunk {
  size_t at;       // offset of the four-character code
  uint32_t size;   // of the data after the size word
  size_t data;     // offset of the data
  size_t next;     // offset of the next chunk (data padded to an even size)
};

uint32_t Word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool Is(const uint8_t* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

// The chunk at `at` when its head lies before `end`.
bool ChunkAt(const uint8_t* bytes, size_t at, size_t end, Chunk* chunk) {
  if (at > end || end - at < 8) return false;
  chunk->at = at;
  chunk->size = Word(bytes + at + 4);
  chunk->data = at + 8;
  chunk->next = chunk->data + chunk->size + (chunk->size & 1);
  return true;
}

// A list's type, when its chunk is a LIST with one inside `end`.
bool ListOf(const uint8_t* bytes, const Chunk& chunk, size_t end, const char* type) {
  return Is(bytes + chunk.at, "LIST") && chunk.size >= 4 && chunk.data + 4 <= end && Is(bytes + chunk.data, type);
}

void StreamList(const uint8_t* bytes, size_t from, size_t end, AviHeaderFields* fields) {
  Chunk chunk;
  for (size_t at = from; ChunkAt(bytes, at, end, &chunk); at = chunk.next) {
    if (!Is(bytes + chunk.at, "strh")) continue;
    if (chunk.size < 36 || chunk.data + 36 > end) return;
    const int64_t length_at = static_cast<int64_t>(chunk.data + 32);
    if (Is(bytes + chunk.data, "vids") && fields->video_length_at < 0) fields->video_length_at = length_at;
    if (Is(bytes + chunk.data, "auds") && fields->audio_length_at < 0) fields->audio_length_at = length_at;
    return;
  }
}

void HeaderList(const uint8_t* bytes, size_t from, size_t end, AviHeaderFields* fields) {
  Chunk chunk;
  for (size_t at = from; ChunkAt(bytes, at, end, &chunk); at = chunk.next) {
    if (Is(bytes + chunk.at, "avih") && chunk.size >= 20 && chunk.data + 20 <= end)
      fields->total_frames_at = static_cast<int64_t>(chunk.data + 16);
    else if (ListOf(bytes, chunk, end, "strl"))
      StreamList(bytes, chunk.data + 4, chunk.next < end ? chunk.next : end, fields);
  }
}

}  // namespace

bool FindAviHeaderFields(const uint8_t* bytes, size_t length, AviHeaderFields* fields) {
  *fields = AviHeaderFields{};
  if (length < 12 || !Is(bytes, "RIFF") || !Is(bytes + 8, "AVI ")) return false;
  fields->riff_size_at = 4;
  Chunk chunk;
  for (size_t at = 12; ChunkAt(bytes, at, length, &chunk); at = chunk.next) {
    if (ListOf(bytes, chunk, length, "hdrl")) {
      HeaderList(bytes, chunk.data + 4, chunk.next < length ? chunk.next : length, fields);
    } else if (ListOf(bytes, chunk, length, "movi")) {
      fields->movi_size_at = static_cast<int64_t>(chunk.at + 4);
      return fields->total_frames_at >= 0 && (fields->video_length_at >= 0 || fields->audio_length_at >= 0);
    }
  }
  return false;
}

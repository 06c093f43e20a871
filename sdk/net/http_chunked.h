#pragma once
// Decoding of a chunked reply body ("Transfer-Encoding: chunked"), fed as the
// bytes arrive. The decoded body is capped; a size line, a chunk end or a
// trailer line that does not fit the grammar fails the body.
#include <cstddef>
#include <cstdint>
#include <string>

class HttpChunkedDecoder {
public:
  explicit HttpChunkedDecoder(size_t cap) : cap_(cap) {}
  // 1 the last chunk and the trailers have arrived (later bytes are ignored),
  // 0 more is needed, -1 malformed or over the cap.
  int Feed(const char* data, size_t count);
  const std::string& body() const { return body_; }

private:
  enum class State { kSize, kData, kDataEnd, kTrailer, kDone, kFailed };
  // A whole line (without its LF) for the state that reads lines.
  bool TakeLine(const std::string& line);
  State state_ = State::kSize;
  std::string line_;
  uint64_t left_ = 0;  // bytes still to come in the current chunk
  std::string body_;
  size_t cap_;
};

// True when the head has a Transfer-Encoding line naming chunked (header
// names and the value compared without regard to case).
bool http_head_is_chunked(const char* head);

/*
 * Decodes a chunked reply body as its bytes arrive, and tells whether a reply head announces one.
 * Feed walks the input with a state machine: chunk data is copied straight into the body, and
 * every other byte goes into a line buffer that is kept across calls. TakeLine then reads each
 * whole line according to the state: a size line, the empty line after the data, or trailer lines
 * up to an empty one. Each chunk size is checked against the room left under the cap, so the body
 * never grows past it.
 */
#include "sdk/net/http_chunked.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {
constexpr size_t kMaxLine = 1024;  // size lines and trailer lines

// "<hex>[;ext]" with optional spaces before the extension: the size, or -1.
int64_t parse_size(const std::string& line, size_t cap) {
  size_t i = 0;
  uint64_t size = 0;
  while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
    const char c = line[i];
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    size = size * 16 + static_cast<uint64_t>(digit);
    // The cap is checked after each digit. With a cap of 256, the line "1000" reads 1, 16, 256 and
    // then fails at 4096, on its fourth digit.
    if (size > cap) return -1;
    ++i;
  }
  if (i == 0) return -1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // After the digits only spaces or tabs may come, then an optional ';' extension: "a;x=1" gives
  // 10, while "a x" fails.
  if (i < line.size() && line[i] != ';') return -1;
  return static_cast<int64_t>(size);
}

std::string without_cr(const std::string& line) {
  if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
  return line;
}
}  // namespace

bool HttpChunkedDecoder::TakeLine(const std::string& raw) {
  const std::string line = without_cr(raw);
  switch (state_) {
    case State::kSize: {
      // The room is the cap minus the decoded body so far. Every accepted size fits that room, so
      // the subtraction cannot wrap.
      const int64_t size = parse_size(line, cap_ - body_.size());
      if (size < 0) return false;
      left_ = static_cast<uint64_t>(size);
      // A zero size marks the last chunk, and trailer lines follow it.
      state_ = size == 0 ? State::kTrailer : State::kData;
      return true;
    }
    case State::kDataEnd:
      if (!line.empty()) return false;
      state_ = State::kSize;
      return true;
    case State::kTrailer:
      // Trailer lines other than the empty one are read and dropped.
      if (line.empty()) state_ = State::kDone;
      return true;
    // Feed only calls this in the line-reading states.
    default:
      return false;
  }
}

int HttpChunkedDecoder::Feed(const char* data, size_t count) {
  size_t at = 0;
  while (at < count && state_ != State::kDone && state_ != State::kFailed) {
    if (state_ == State::kData) {
      const size_t take = left_ < count - at ? static_cast<size_t>(left_) : count - at;
      body_.append(data + at, take);
      at += take;
      left_ -= take;
      if (left_ == 0) state_ = State::kDataEnd;
      continue;
    }
    // Without an LF, the partial line waits in line_ for the next Feed.
    const char* lf = static_cast<const char*>(std::memchr(data + at, '\n', count - at));
    const size_t end = lf ? static_cast<size_t>(lf - data) : count;
    line_.append(data + at, end - at);
    at = lf ? end + 1 : count;
    // An overlong line fails here, even before its LF arrives.
    if (line_.size() > kMaxLine) state_ = State::kFailed;
    if (!lf || state_ == State::kFailed) continue;
    if (!TakeLine(line_)) state_ = State::kFailed;
    line_.clear();
  }
  // Once the state is done or failed, later calls consume nothing and return the same result.
  if (state_ == State::kFailed) return -1;
  return state_ == State::kDone ? 1 : 0;
}

bool http_head_is_chunked(const char* head) {
  static const char kName[] = "Transfer-Encoding:";
  for (const char* line = head; line && *line;) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
    // A line must be longer than the name, so a bare "Transfer-Encoding:" line never matches.
    if (length > sizeof kName - 1 && strncasecmp(line, kName, sizeof kName - 1) == 0) {
      const std::string value(line + sizeof kName - 1, length - (sizeof kName - 1));
      // The value is searched for "chunked" anywhere in it, so "gzip, chunked" matches.
      for (size_t i = 0; i + 7 <= value.size(); ++i) {
        if (strncasecmp(value.c_str() + i, "chunked", 7) == 0) return true;
      }
    }
    line = end ? end + 1 : nullptr;
  }
  return false;
}

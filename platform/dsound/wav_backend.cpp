/*
 * Provides the WAV file backends. Playback appends each transferred block to a PCM file with a
 * 44-byte header and rewrites both RIFF sizes after every write. Capture loads a whole file's PCM
 * once and hands it out in a loop. Playback paths are claimed in a process-wide set so that two
 * open playback backends never write the same file, and a taken name gets a number before its
 * extension. Opening capture sets *bad_format when the file opens but is not RIFF/WAVE or its fmt
 * chunk does not match the requested format.
 */
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dsound/backend.h"

namespace zrdsound {
namespace {

// Little-endian writers and readers for the RIFF header fields.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// The header is the 12-byte RIFF header, the 24-byte fmt chunk with its 16-byte body and the
// 8-byte data chunk header.
constexpr size_t kHeaderBytes = 44;
// RIFF sizes are 32-bit; the data stops growing before they would wrap.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - kHeaderBytes;

// Appends played PCM to a WAV file and keeps its sizes current after every
// write, so that the file is complete whenever it is read. A new buffer
// starts the file afresh.
// The playback files open now: a second render while one writes the named
// file writes a numbered file beside it ("name.2.wav", "name.3.wav", ...).
std::mutex g_open_mu;
std::set<std::string> g_open_paths;

// For example, ("out/song.wav", 3) gives "out/song.3.wav". A dot that starts the last component or
// lies in a directory is not an extension, so ("dir/.wav", 2) gives "dir/.wav.2".
std::string NumberedPath(const std::string& path, int n) {
  if (n == 1) return path;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string number = "." + std::to_string(n);
  return has_ext ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

// Tries the plain name, then .2, .3 and so on, until the insert finds the name free. Checking and
// claiming happen under one lock, and the returned name must later be passed to ReleasePath.
std::string ClaimPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_open_mu);
  for (int n = 1;; ++n) {
    std::string candidate = NumberedPath(path, n);
    if (g_open_paths.insert(candidate).second) return candidate;
  }
}

void ReleasePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_open_mu);
  g_open_paths.erase(path);
}

class WavPlayback : public Backend {
public:
  WavPlayback(FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~WavPlayback() override {
    std::fclose(file_);
    ReleasePath(path_);
  }
  const char* Name() const override { return "wav"; }
  bool Paced() const override { return false; }

  bool WriteHeader(const WAVEFORMATEX& f) {
    uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    // 36 is the RIFF size with no data: the 44 header bytes minus the 8 bytes of the RIFF id and
    // size field.
    Put32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, WAVE_FORMAT_PCM);
    Put16(h + 22, f.nChannels);
    Put32(h + 24, f.nSamplesPerSec);
    Put32(h + 28, f.nAvgBytesPerSec);
    Put16(h + 32, f.nBlockAlign);
    Put16(h + 34, f.wBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, 0);
    return std::fwrite(h, 1, sizeof h, file_) == sizeof h && std::fflush(file_) == 0;
  }

  bool Transfer(uint8_t* data, size_t bytes) override {
    // Clamps so that data_bytes_ never exceeds kMaxDataBytes. Once the file is full, transfers
    // write nothing and still report success.
    if (bytes > kMaxDataBytes - data_bytes_) bytes = kMaxDataBytes - data_bytes_;
    if (bytes == 0) return true;
    // Seeks to the end because the previous call left the file position just after the data size
    // field.
    if (std::fseek(file_, 0, SEEK_END) != 0 || std::fwrite(data, 1, bytes, file_) != bytes) {
      return false;
    }
    data_bytes_ += static_cast<uint32_t>(bytes);
    uint8_t size[4];
    // After 1000 data bytes, offset 4 holds 1036 and offset 40 holds 1000.
    Put32(size, 36 + data_bytes_);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    Put32(size, data_bytes_);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    return std::fflush(file_) == 0;
  }

private:
  FILE* file_;
  std::string path_;
  uint32_t data_bytes_ = 0;
};

// Plays a WAV file into the capture buffer, from the start again at its end.
class WavCapture : public Backend {
public:
  explicit WavCapture(std::vector<uint8_t> pcm, uint8_t silence)
      : pcm_(std::move(pcm)), silence_(silence) {}
  const char* Name() const override { return "wav"; }
  bool Paced() const override { return false; }
  bool Transfer(uint8_t* data, size_t bytes) override {
    if (pcm_.empty()) {
      std::memset(data, silence_, bytes);
      return true;
    }
    while (bytes > 0) {
      // Copies up to the end of the PCM and wraps. With 10 bytes, next_ at 8 and a request for 5,
      // it copies 2, next_ becomes 0, then it copies 3 and leaves next_ at 3.
      size_t n = std::min(bytes, pcm_.size() - next_);
      std::memcpy(data, pcm_.data() + next_, n);
      data += n;
      bytes -= n;
      next_ = (next_ + n) % pcm_.size();
    }
    return true;
  }

private:
  std::vector<uint8_t> pcm_;
  size_t next_ = 0;
  uint8_t silence_;
};

}  // namespace

std::unique_ptr<Backend> OpenWavPlayback(const char* path, const WAVEFORMATEX& format) {
  if (!path || !*path) return nullptr;
  std::string claimed = ClaimPath(path);
  // "w+b" truncates any earlier file of the claimed name.
  FILE* file = std::fopen(claimed.c_str(), "w+b");
  if (!file) {
    ReleasePath(claimed);
    return nullptr;
  }
  auto backend = std::make_unique<WavPlayback>(file, std::move(claimed));
  // On a failed header write, the backend's destructor closes the file and releases the claimed
  // name.
  if (!backend->WriteHeader(format)) return nullptr;
  return backend;
}

std::unique_ptr<Backend> OpenWavCapture(const char* path, const WAVEFORMATEX& format,
                                        bool* bad_format) {
  *bad_format = false;
  if (!path || !*path) return nullptr;
  FILE* file = std::fopen(path, "rb");
  if (!file) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
  std::fclose(file);

  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *bad_format = true;
    return nullptr;
  }
  bool have_format = false;
  std::vector<uint8_t> pcm;
  size_t at = 12;
  // Walks the chunks after the RIFF header. A length running past the end is cut to what remains,
  // and an odd length is skipped with its pad byte.
  while (at + 8 <= bytes.size()) {
    uint32_t length = Get32(bytes.data() + at + 4);
    const uint8_t* body = bytes.data() + at + 8;
    size_t available = bytes.size() - at - 8;
    size_t used = std::min<size_t>(length, available);
    // Channels, rate, bit depth and the PCM tag must match; block align and byte rate are not
    // compared, and a mismatch ends the scan.
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && used >= 16) {
      have_format = Get16(body) == WAVE_FORMAT_PCM && Get16(body + 2) == format.nChannels &&
                    Get32(body + 4) == format.nSamplesPerSec &&
                    Get16(body + 14) == format.wBitsPerSample;
      if (!have_format) break;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // The first data chunk ends the scan, so a data chunk ahead of any fmt chunk leaves
      // have_format false and the file is rejected.
      pcm.assign(body, body + used);
      break;
    }
    at += 8 + used + (used & 1);
  }
  if (!have_format) {
    *bad_format = true;
    return nullptr;
  }
  // Whole sample frames only, so that the loop keeps the channels in step.
  pcm.resize(pcm.size() - pcm.size() % format.nBlockAlign);
  return std::make_unique<WavCapture>(std::move(pcm), SilenceByte(format));
}

}  // namespace zrdsound

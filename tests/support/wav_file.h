#pragma once
// WAV files as the WAV sound backend writes them, read back while they may
// still grow, and the measures the audio tests take of a stretch of samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"

namespace zrtest {

// |sample| at or below this counts as silent.
constexpr int kWavSilence = 64;

inline uint32_t Le16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
inline uint32_t Le32(const std::string& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

inline std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// A WAV file as the playback backend writes it; samples are those on disk
// now (the file may still be growing).
struct Wav {
  bool ok = false;
  int format = 0, channels = 0, rate = 0, avg_bytes = 0, block_align = 0, bits = 0;
  uint32_t riff_size = 0, data_size = 0;  // as the header says
  size_t data_offset = 0;
  size_t file_bytes = 0;
  std::vector<int16_t> samples;
};

inline Wav ReadWav(const std::string& path) {
  Wav w;
  std::string b = ReadAll(path);
  w.file_bytes = b.size();
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
  w.riff_size = Le32(b, 4);
  bool have_format = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t length = Le32(b, at + 4);
    if (b.compare(at, 4, "fmt ") == 0 && at + 8 + 16 <= b.size()) {
      w.format = Le16(b, at + 8);
      w.channels = Le16(b, at + 10);
      w.rate = static_cast<int>(Le32(b, at + 12));
      w.avg_bytes = static_cast<int>(Le32(b, at + 16));
      w.block_align = Le16(b, at + 20);
      w.bits = Le16(b, at + 22);
      have_format = true;
    } else if (b.compare(at, 4, "data") == 0) {
      w.data_size = length;
      w.data_offset = at + 8;
      const size_t bytes = (b.size() - w.data_offset) & ~size_t{1};
      w.samples.resize(bytes / 2);
      for (size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = static_cast<int16_t>(Le16(b, w.data_offset + 2 * i));
      w.ok = have_format;
      return w;
    }
    at += 8 + length + (length & 1);
  }
  return w;
}

// Waits until the played file holds at least `count` samples.
inline bool WaitSamples(const std::string& path, size_t count, int ms) {
  return WaitUntil(
      [&] {
        const Wav w = ReadWav(path);
        return w.ok && w.samples.size() >= count;
      },
      ms);
}

struct Measure {
  double frequency = 0;  // from zero crossings
  int peak = 0;
  double rms = 0;
  size_t loud = 0;        // samples above the silence level
  size_t longest_quiet = 0;  // longest run of silent samples
};

inline Measure Analyse(const std::vector<int16_t>& s, size_t from, size_t count, int rate = 8000) {
  Measure m;
  if (from >= s.size()) return m;
  count = std::min(count, s.size() - from);
  int crossings = 0, last_sign = 0;
  size_t quiet = 0;
  double energy = 0;
  for (size_t i = from; i < from + count; ++i) {
    const int v = s[i];
    m.peak = std::max(m.peak, std::abs(v));
    energy += static_cast<double>(v) * v;
    if (std::abs(v) > kWavSilence) {
      ++m.loud;
      quiet = 0;
    } else {
      m.longest_quiet = std::max(m.longest_quiet, ++quiet);
    }
    const int sign = v > 0 ? 1 : v < 0 ? -1 : 0;
    if (sign != 0) {
      if (last_sign != 0 && sign != last_sign) ++crossings;
      last_sign = sign;
    }
  }
  if (count > 0) {
    m.frequency = crossings / 2.0 * rate / static_cast<double>(count);
    m.rms = std::sqrt(energy / static_cast<double>(count));
  }
  return m;
}

}  // namespace zrtest

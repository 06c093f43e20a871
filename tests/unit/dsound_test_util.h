/*
 * Gives the sound tests PCM format descriptions, per-process temporary paths, a mono 16-bit WAV
 * writer and reader, and a way to estimate a tone's pitch. WriteWav16 always emits a fixed 44-byte
 * header with the format chunk straight after the RIFF header. ReadWav16 reads the rate and data
 * size at fixed offsets of that layout, so it reads back what WriteWav16 wrote but not files laid
 * out differently. RisingCrossings then counts cycles over a range of the samples read back.
 */
#pragma once
// Helpers shared by the DirectSound layer's tests: formats, environment and
// WAV files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"

namespace dstest {

inline WAVEFORMATEX Pcm(DWORD rate, WORD bits, WORD channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  // One frame holds every channel's sample, e.g. 16 bits stereo gives 4 bytes, and 44100 Hz then
  // gives 176400 bytes per second.
  f.nBlockAlign = static_cast<WORD>(bits * channels / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

inline std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR falls back to /tmp as well; the process id keeps test processes running at
  // once from sharing a file.
  return std::string(dir && *dir ? dir : "/tmp") + "/zr_" + std::to_string(::getpid()) + "_" + name;
}

// 16-bit samples of a WAV file's data chunk (mono), and its rate.
inline std::vector<int16_t> ReadWav16(const std::string& path, uint32_t* rate = nullptr) {
  std::vector<int16_t> samples;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return samples;
  std::vector<uint8_t> b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  // Anything shorter than the header gives no samples and leaves *rate untouched.
  if (b.size() < 44) return samples;
  if (rate) *rate = b[24] | (b[25] << 8) | (b[26] << 16) | (uint32_t(b[27]) << 24);
  uint32_t bytes = b[40] | (b[41] << 8) | (b[42] << 16) | (uint32_t(b[43]) << 24);
  // A data size larger than the bytes present is cut down, so a truncated file yields the samples
  // it holds.
  if (bytes > b.size() - 44) bytes = static_cast<uint32_t>(b.size() - 44);
  // A trailing odd byte is dropped rather than read past the data.
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    samples.push_back(static_cast<int16_t>(b[44 + i] | (b[45 + i] << 8)));
  }
  return samples;
}

inline void WriteWav16(const std::string& path, uint32_t rate, const std::vector<int16_t>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  auto put32 = [f](uint32_t v) {
    for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xFF, f);
  };
  auto put16 = [f](uint32_t v) {
    std::fputc(v & 0xFF, f);
    std::fputc((v >> 8) & 0xFF, f);
  };
  // Two bytes per sample; the RIFF size counts the 36 header bytes after the first 8 plus the
  // data.
  uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::fputs("RIFF", f);
  put32(36 + data);
  std::fputs("WAVEfmt ", f);
  put32(16);
  // PCM tag, one channel, then byte rate and block align for mono 16-bit.
  put16(1);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  std::fputs("data", f);
  put32(data);
  for (int16_t s : samples) put16(static_cast<uint16_t>(s));
  std::fclose(f);
}

// Zero crossings upward: the frequency of a clean tone times its length.
inline int RisingCrossings(const std::vector<int16_t>& s, size_t from, size_t to) {
  int n = 0;
  // Starts one past from so each sample is compared with the one before; a clean 440 Hz tone over
  // one second of samples gives about 440.
  for (size_t i = from + 1; i < to && i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) ++n;
  }
  return n;
}

}  // namespace dstest

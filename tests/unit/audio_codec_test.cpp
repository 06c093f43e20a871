// The audio codec family: G.711 tables at known values, IMA ADPCM blocks,
// the plug-in codec without its plug-in, and the factory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/audio/audio_codec_base.h"
#include "media/audio/audio_codec_kes.h"
#include "media/audio/g711_tables.h"
#include "media/audio/ima_adpcm.h"

namespace {

// Packs ints as little-endian 16-bit bytes, low byte first; a value outside int16 keeps only its
// low 16 bits.
std::vector<uint8_t> Le16(const std::vector<int>& samples) {
  std::vector<uint8_t> b;
  for (int s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

// The i-th little-endian signed 16-bit sample of a byte buffer.
int16_t At(const uint8_t* p, int i) { return static_cast<int16_t>(p[2 * i] | (p[2 * i + 1] << 8)); }

// Releases the codec when it goes out of scope, even when CreateAudioCodec gave null, which
// ReleaseAudioCodec accepts with 0.
struct Codec {
  explicit Codec(int id) : c(CreateAudioCodec(id)) {}
  ~Codec() { ReleaseAudioCodec(c); }
  CCliAudioCodecBase* c;
};

TEST(AudioCodec, FactoryMakesTheFamilyByIdOnly) {
  // Ids 4097 to 4101 each give a codec of that type, 4098 with 1008-byte frames and the rest with
  // 640; the neighbours 4096 and 4102 give none.
  for (int id : {4097, 4098, 4099, 4100, 4101}) {
    Codec codec(id);
    ASSERT_NE(codec.c, nullptr) << id;
    EXPECT_EQ(codec.c->GetType(), id);
    EXPECT_EQ(codec.c->GetFrameBytes(), id == 4098 ? 1008 : 640);
  }
  EXPECT_EQ(CreateAudioCodec(4096), nullptr);
  EXPECT_EQ(CreateAudioCodec(4102), nullptr);
  EXPECT_EQ(ReleaseAudioCodec(nullptr), 0);
}

TEST(AudioCodec, PcmPassesTheInputThrough) {
  Codec codec(4097);
  uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  int out = 0;
  // PCM answers the very pointer it was given and the byte count unchanged, odd lengths included.
  EXPECT_EQ(codec.c->Encode(data, 6, &out), data);
  EXPECT_EQ(out, 6);
  EXPECT_EQ(codec.c->Decode(data, 5, &out), data);
  EXPECT_EQ(out, 5);
}

TEST(AudioCodec, G711KnownCodes) {
  // For 4100, 0 codes as 0xFF and the extremes as 0x80 and 0x00; for 4099, -1 to -3 share 0's code
  // 0xD5 while -4 already gives 0x55.
  struct Case {
    int id, sample, code;
  } cases[] = {
      {4100, 0, 0xFF},  {4100, 4, 0xFE},  {4100, -4, 0x7E},  {4100, 32767, 0x80},
      {4100, -32768, 0x00}, {4099, 0, 0xD5}, {4099, -1, 0xD5}, {4099, -2, 0xD5},
      {4099, -3, 0xD5}, {4099, -4, 0x55}, {4099, 16, 0xD4}, {4099, -16, 0x54},
      {4099, 32767, 0xAA}, {4099, -32768, 0x2A},
  };
  for (const Case& k : cases) {
    Codec codec(k.id);
    auto pcm = Le16({k.sample});
    int out = 0;
    // Two bytes of PCM make one code byte.
    const uint8_t* code = codec.c->Encode(pcm.data(), 2, &out);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(code[0], k.code) << k.id << " sample " << k.sample;
  }
}

TEST(AudioCodec, G711Expansions) {
  EXPECT_EQ(G711uExpand(0xFF), 0);
  EXPECT_EQ(G711uExpand(0x7F), 0);
  EXPECT_EQ(G711uExpand(0x80), 32124);
  EXPECT_EQ(G711uExpand(0x00), -32124);
  EXPECT_EQ(G711aExpand(0xD5), 8);
  EXPECT_EQ(G711aExpand(0x55), -8);
  EXPECT_EQ(G711aExpand(0xAA), 32256);
  // Every code survives a decode and encode again.
  for (int code = 0; code < 256; ++code) {
    // Expanded values are divided by 4 before coding again. Every 4099 code comes back; for 4100,
    // 0x7F expands to 0 like 0xFF, and 0 codes as 0xFF, so 0x7F is left out.
    EXPECT_EQ(G711aCode(G711aExpand(code) / 4), code) << code;
    int u = G711uExpand(code);
    if (code != 0x7F) { EXPECT_EQ(G711uCode(u / 4), code) << code; }
  }
}

TEST(AudioCodec, G711CapsAtTheWorkBuffer) {
  Codec codec(4100);
  std::vector<uint8_t> pcm(4000, 0);
  int out = 0;
  codec.c->Encode(pcm.data(), 4000, &out);
  // 4000 PCM bytes would give 2000 codes, and 1000 codes would decode to 2000 bytes, but both
  // directions stop at 1024 output bytes; 3 input bytes give 1 code, the odd byte ignored.
  EXPECT_EQ(out, 1024);
  const uint8_t* back = codec.c->Decode(pcm.data(), 1000, &out);
  EXPECT_EQ(out, 1024);
  EXPECT_EQ(At(back, 0), G711uExpand(0));
  codec.c->Encode(pcm.data(), 3, &out);
  EXPECT_EQ(out, 1);
}

TEST(AudioCodec, ImaSilenceCodesToZeros) {
  Codec codec(4098);
  std::vector<uint8_t> silence(1008, 0);
  int out = -1;
  const uint8_t* block = codec.c->Encode(silence.data(), 1008, &out);
  // 504 samples (1008 bytes) encode to one 256-byte block, and silence gives zero bytes
  // throughout, header included.
  EXPECT_EQ(out, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0) << i;
  std::vector<uint8_t> copy(block, block + 256);
  const uint8_t* pcm = codec.c->Decode(copy.data(), 256, &out);
  EXPECT_EQ(out, 1008);
  for (int i = 0; i < 504; ++i) ASSERT_EQ(At(pcm, i), 0);
}

TEST(AudioCodec, ImaRoundTripFollowsATone) {
  std::vector<int> tone;
  for (int i = 0; i < 504; ++i) tone.push_back(static_cast<int>(8000 * std::sin(i * 0.2)));
  auto pcm = Le16(tone);
  uint8_t block[kImaBlockBytes];
  // Decoding gives 1010 bytes, 505 samples, one more than went in; the first comes back exactly as
  // tone[0], and the fourth header byte is 0.
  ASSERT_EQ(ImaAdpcmEncode(pcm.data(), 1008, block), 256);
  EXPECT_EQ(block[3], 0);
  uint8_t back[1024];
  ASSERT_EQ(ImaAdpcmDecode(block, 256, back, sizeof back), 1010);
  EXPECT_EQ(At(back, 0), tone[0]);
  // The coder adapts within a few samples, then tracks closely.
  for (int i = 40; i < 504; ++i) EXPECT_NEAR(At(back, i), tone[i], 600) << i;
}

TEST(AudioCodec, ImaClampsAtTheTopAndRefusesShortInput) {
  // Full-scale input after a start at 30000 checks that decoded values never pass 32767 and end
  // pinned at it.
  std::vector<int> edge(504, 32767);
  edge[0] = 30000;
  auto pcm = Le16(edge);
  uint8_t block[kImaBlockBytes];
  ASSERT_EQ(ImaAdpcmEncode(pcm.data(), 1008, block), 256);
  uint8_t back[1024];
  ImaAdpcmDecode(block, 256, back, sizeof back);
  for (int i = 0; i < 504; ++i) ASSERT_LE(At(back, i), 32767);
  EXPECT_EQ(At(back, 503), 32767);

  // Encoding 1 byte and decoding 3 bytes answer -1 directly, and through the codec object such
  // failures leave an output length of 0.
  EXPECT_EQ(ImaAdpcmEncode(pcm.data(), 1, block), -1);
  EXPECT_EQ(ImaAdpcmDecode(block, 3, back, sizeof back), -1);
  Codec codec(4098);
  int out = -1;
  codec.c->Encode(pcm.data(), 1, &out);
  EXPECT_EQ(out, 0) << "a failed block reports nothing";
  codec.c->Decode(block, 3, &out);
  EXPECT_EQ(out, 0);
}

TEST(AudioCodec, PluginCodecWithoutItsPluginProducesNothing) {
  unsetenv("ZRONVIF_AUDIO_CODEC_PLUGIN");
  Codec codec(4101);
  ASSERT_NE(codec.c, nullptr);
  // With no plug-in variable set, Open answers kNotLoaded and both directions give 0 bytes, while
  // every candidate path found is absolute.
  EXPECT_EQ(codec.c->Open(4101, 0), CCliAudioCodecKes::kNotLoaded);
  uint8_t data[64] = {};
  int out = -1;
  codec.c->Encode(data, 64, &out);
  EXPECT_EQ(out, 0);
  out = -1;
  codec.c->Decode(data, 64, &out);
  EXPECT_EQ(out, 0);
  for (const std::string& path : CCliAudioCodecKes::CandidatePaths()) {
    EXPECT_EQ(path[0], '/') << path;
  }
}

TEST(AudioCodec, PluginPathMustBeAbsoluteAndCarryTheEntries) {
  setenv("ZRONVIF_AUDIO_CODEC_PLUGIN", "KesAudioDll.so", 1);
  // A bare library name gives no candidates at all.
  EXPECT_TRUE(CCliAudioCodecKes::CandidatePaths().empty()) << "a bare name is never searched";
  // A library without the entry points is unloaded again.
  setenv("ZRONVIF_AUDIO_CODEC_PLUGIN", "/lib/x86_64-linux-gnu/libm.so.6", 1);
  Codec codec(4101);
  EXPECT_EQ(codec.c->Open(4101, 0), CCliAudioCodecKes::kNotLoaded);
  // Cleared so that the setting does not reach other tests run in this process.
  unsetenv("ZRONVIF_AUDIO_CODEC_PLUGIN");
}

}  // namespace

// The playback ring and the volume curve.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "media/audio/ring_buffer.h"
#include "media/audio/volume.h"

namespace {

// Each test gets a fresh 10240-byte ring, created in SetUp; Fill writes counting bytes that wrap
// every 256, so a byte's value shows where it came from.
class AudioRing : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(ring_.Create()); }
  CCliRingBuffer ring_{10240};
  std::vector<uint8_t> data_ = std::vector<uint8_t>(10240);
  void Fill(uint8_t start) { std::iota(data_.begin(), data_.end(), start); }
};

TEST_F(AudioRing, PartialWriteStoresWhatFits) {
  ASSERT_EQ(ring_.Write(data_.data(), 9000), 9000);
  // After 9000 bytes only 1240 of the 10240 are free, so this stores just those 1240 and returns
  // that count, not the 2048 asked for.
  EXPECT_EQ(ring_.Write(data_.data(), 2048), 1240);
  EXPECT_EQ(ring_.GetDataSize(), 10240u);
  EXPECT_EQ(ring_.Write(data_.data(), 1), 0);
  // A null pointer or a zero length gives -1, which is not the same as the 0 of a full ring.
  EXPECT_EQ(ring_.Write(nullptr, 10), -1);
  EXPECT_EQ(ring_.Write(data_.data(), 0), -1);
}

TEST_F(AudioRing, ReadsWholeLengthsOnlyAcrossTheEnd) {
  Fill(0);
  ASSERT_EQ(ring_.Write(data_.data(), 10000), 10000);
  std::vector<uint8_t> out(10240);
  ASSERT_EQ(ring_.Read(out.data(), 9600), 9600);
  // A read takes the whole length or nothing: asking 640 with 400 queued returns 0 and leaves
  // those 400 bytes queued.
  EXPECT_EQ(ring_.Read(out.data(), 640), 0) << "only 400 queued";
  EXPECT_EQ(ring_.GetDataSize(), 400u);
  Fill(100);
  // The writer wraps behind the reader and fills the ring completely.
  ASSERT_EQ(ring_.Write(data_.data(), 10240), 9840);
  EXPECT_EQ(ring_.GetDataSize(), 10240u);
  EXPECT_EQ(ring_.GetReadPosition(), ring_.GetWritePosition());
  EXPECT_EQ(ring_.GetReadPosition(), 9600u);
  ASSERT_EQ(ring_.Read(out.data(), 1040), 1040);
  // The expected values wrap modulo 256 because Fill(0) did the same.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(9600 + i));
  for (int i = 0; i < 640; ++i) ASSERT_EQ(out[400 + i], static_cast<uint8_t>(100 + i));
  EXPECT_EQ(ring_.Read(nullptr, 1), -1);
}

// A write that ends exactly at 10240 leaves the write position at 0, not at 10240.
TEST_F(AudioRing, ExactEndPutsPositionsAtTheStart) {
  ASSERT_EQ(ring_.Write(data_.data(), 10240), 10240);
  EXPECT_EQ(ring_.GetWritePosition(), 0u);
  std::vector<uint8_t> out(10240);
  ASSERT_EQ(ring_.Read(out.data(), 10240), 10240);
  EXPECT_EQ(ring_.GetReadPosition(), 0u);
  EXPECT_EQ(ring_.GetDataSize(), 0u);
  ring_.Write(data_.data(), 100);
  ring_.Clear();
  EXPECT_EQ(ring_.GetDataSize(), 0u);
}

// Each case matches 2000 × ln(volume/100) rounded to a whole hundredth, clamped to 0 above 100 and
// to -10000 at 0 and below (for example 50 gives -1386).
TEST(AudioVolume, AttenuationCurve) {
  struct Case {
    int volume, hundredths;
  } cases[] = {{150, 0}, {100, 0}, {75, -575}, {50, -1386}, {10, -4605},
               {1, -9210}, {0, -10000}, {-5, -10000}};
  for (const Case& c : cases) EXPECT_EQ(VolumeToAttenuation(c.volume), c.hundredths) << c.volume;
}

}  // namespace

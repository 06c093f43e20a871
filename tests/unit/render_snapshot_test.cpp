// Snapshot files from pictures: JPEG below width 1920 (decoded back and
// compared with the source planes), BMP from 1920 on (headers, row order,
// padding, colours), the result events with the path, refused sizes and
// paths, and the queue served one path per drawn picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "media/render/jpeg_writer.h"
#include "tests/unit/render_test_util.h"
#include "tests/support/trace_capture.h"

namespace {

using namespace rendertest;

// kPlayer and kPlayerHandle hold the same number. Save checks that each event reports that handle,
// so the renderer's player is what appears as the event handle.
CCliPlayerBase* const kPlayer = reinterpret_cast<CCliPlayerBase*>(static_cast<intptr_t>(0x5eed0));
const ZRHandle kPlayerHandle = 0x5eed0;

// Reads a little-endian 32-bit header field. The top byte is widened to uint32_t before the 24-bit
// shift, so a byte of 0x80 or more does not land in the sign bit of int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Each test gets a fresh event sink, scratch folder and test renderer bound to kPlayer. SetUp
// stops the test if the folder could not be made.
class Snapshot : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // Writes the picture's snapshot and checks the event that reports it.
  int Save(const Picture& p, const std::string& path) {
    // SaveSnapshot returns the event it sends, either ZR_EV_SNAPSHOT_WRITTEN or
    // ZR_EV_SNAPSHOT_FAILED. The matching event must carry status 0 for written and -1 for failed,
    // param 0, and the path as its text.
    const int sent = render.SaveSnapshot(p.width, p.height, p.stride, p.y.data(), p.u.data(),
                                         p.v.data(), path.c_str());
    // Value-initialised, so the checks below compare defined values even when WaitForPath times
    // out.
    Event e{};
    EXPECT_TRUE(sink.WaitForPath(path, &e)) << path;
    EXPECT_EQ(e.event, sent);
    EXPECT_EQ(e.handle, kPlayerHandle);
    EXPECT_EQ(e.status, sent == ZR_EV_SNAPSHOT_WRITTEN ? 0 : -1);
    EXPECT_EQ(e.param, 0);
    return sent;
  }

  // Declared first, the sink is built before the renderer and destroyed after it, so the callback
  // stays installed for the renderer's whole life.
  EventSink sink;
  ScratchDir dir;
  TestRender render{kPlayer};
};

// The decoded picture against the source: Y per pixel, chroma per 2x2 block.
void ExpectCloseTo(const Decoded& d, const Picture& p) {
  // Each decoded pixel is compared on all three channels. U and V come from the 2x2 block's
  // sample, matching the decoder's replicated chroma. The mean difference must stay under 1 and
  // the worst at most 8.
  double sum = 0;
  int worst = 0;
  for (int i = 0; i < d.height; ++i) {
    for (int j = 0; j < d.width; ++j) {
      const uint8_t* px = &d.ycc[(static_cast<size_t>(i) * d.width + j) * 3];
      const int diffs[3] = {std::abs(px[0] - p.Y(i, j)), std::abs(px[1] - p.U(i, j)),
                            std::abs(px[2] - p.V(i, j))};
      for (int k : diffs) {
        sum += k;
        worst = std::max(worst, k);
      }
    }
  }
  const double mean = sum / (3.0 * d.width * d.height);
  EXPECT_LT(mean, 1.0);
  EXPECT_LE(worst, 8);
}

struct JpegCase {
  int width, height, stride;
  int out_height;
};

// Only whole 16-row bands are kept, so 570 rows give 560, 47 give 32 and 17 give 16, while the
// width stays exact down to a single column. Sampling 2x2 for Y and 1x1 for both chroma planes is
// 4:2:0, and the stream is baseline rather than progressive.
TEST_F(Snapshot, JpegKeepsWholeSixteenRowBandsOfTheSourcePlanes) {
  const JpegCase cases[] = {
      {1280, 720, 1280, 720},  // the usual decoder layout
      {704, 570, 768, 560},    // the last 10 rows are dropped
      {1919, 48, 1920, 48},    // the widest JPEG
      {333, 47, 333, 32},      // odd width, rows exactly as wide as the picture
      {35, 17, 36, 16},        // odd width, even stride
      {17, 16, 18, 16},
      {1, 16, 2, 16},          // a single column
  };
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
    const Picture p = Picture::Smooth(c.width, c.height, c.stride);
    // Files are named by width; every width in the cases differs, so no file is overwritten.
    const std::string path = dir.File("snap_" + std::to_string(c.width) + ".jpg");
    ASSERT_EQ(Save(p, path), ZR_EV_SNAPSHOT_WRITTEN);
    Decoded d;
    ASSERT_TRUE(DecodeJpeg(ReadFile(path), &d));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.out_height);
    EXPECT_EQ(d.components, 3);
    EXPECT_FALSE(d.progressive);
    const int samp[3][2] = {{2, 2}, {1, 1}, {1, 1}};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(d.samp[k][0], samp[k][0]);
      EXPECT_EQ(d.samp[k][1], samp[k][1]);
    }
    // Quality 80 scales the standard tables to 40 %: 16 -> 6 and 17 -> 7.
    EXPECT_EQ(d.quant_lum0, 6);
    EXPECT_EQ(d.quant_chroma0, 7);
    ExpectCloseTo(d, p);
  }
}

TEST_F(Snapshot, BmpOfFullHdIsBottomUpWithExactHeaders) {
  // Every row its own grey level (U = V = 128 keeps B = G = R = Y).
  const Picture p(1920, 1080, 1920, [](int plane, int i, int) { return plane ? 128 : i % 251; });
  const std::string path = dir.File("full_hd.bmp");
  ASSERT_EQ(Save(p, path), ZR_EV_SNAPSHOT_WRITTEN);
  const std::vector<uint8_t> b = ReadFile(path);
  ASSERT_EQ(b.size(), 6220854u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // The header holds the file size, 0 reserved, pixel offset 54, info size 40, width, a positive
  // height (bottom-up), 1 plane, 24 bits and no compression, followed by the image size and zeros
  // for resolution and palette.
  EXPECT_EQ(Le32(b, 2), 6220854u);
  EXPECT_EQ(Le32(b, 6), 0u);
  EXPECT_EQ(Le32(b, 10), 54u);
  EXPECT_EQ(Le32(b, 14), 40u);
  EXPECT_EQ(Le32(b, 18), 1920u);
  EXPECT_EQ(Le32(b, 22), 1080u);
  EXPECT_EQ(Le16(b, 26), 1);
  EXPECT_EQ(Le16(b, 28), 24);
  EXPECT_EQ(Le32(b, 30), 0u);
  EXPECT_EQ(Le32(b, 34), 1920u * 3 * 1080);
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(Le32(b, at), 0u);
  for (int i : {0, 1, 539, 1079}) {
    const size_t line = 54 + static_cast<size_t>(1079 - i) * 1920 * 3;
    EXPECT_EQ(b[line], i % 251) << "source row " << i;
    EXPECT_EQ(b[line + 1920 * 3 - 1], i % 251) << "source row " << i;
  }
}

// 1922 * 3 = 5766 bytes of pixels are padded to 5768. Byte 5765 is R of the last pixel, which is
// 200 with U = V = 128, and bytes 5766 and 5767 are zero.
TEST_F(Snapshot, BmpLinesArePaddedWithZerosToFourBytes) {
  const Picture p = Picture::Flat(1922, 4, 1922, 200, 128, 128);
  const std::string path = dir.File("wide.bmp");
  ASSERT_EQ(Save(p, path), ZR_EV_SNAPSHOT_WRITTEN);
  const std::vector<uint8_t> b = ReadFile(path);
  ASSERT_EQ(b.size(), 54u + 5768u * 4);
  EXPECT_EQ(Le32(b, 34), 5768u * 4);
  for (int line = 0; line < 4; ++line) {
    const size_t at = 54 + static_cast<size_t>(line) * 5768;
    EXPECT_EQ(b[at + 5765], 200);
    EXPECT_EQ(b[at + 5766], 0);
    EXPECT_EQ(b[at + 5767], 0);
  }
}

// These are the same values the converter test expects, so BMP colours come from the same
// conversion. Bytes 54 to 56 are B, G and R of the first pixel in the file.
TEST_F(Snapshot, BmpColoursOfKnownValues) {
  struct Case {
    int y, u, v, b, g, r;
  };
  const Case cases[] = {
      {128, 128, 128, 128, 128, 128},
      {255, 255, 255, 255, 120, 255},
      {0, 0, 0, 0, 135, 0},
      {100, 200, 50, 227, 130, 0},
  };
  for (const Case& c : cases) {
    const Picture p = Picture::Flat(1920, 2, 1920, c.y, c.u, c.v);
    const std::string path = dir.File("colour_" + std::to_string(c.y) + ".bmp");
    ASSERT_EQ(Save(p, path), ZR_EV_SNAPSHOT_WRITTEN);
    const std::vector<uint8_t> b = ReadFile(path);
    ASSERT_EQ(b.size(), 54u + 1920u * 3 * 2);
    EXPECT_EQ(b[54], c.b);
    EXPECT_EQ(b[55], c.g);
    EXPECT_EQ(b[56], c.r);
  }
}

// A missing subfolder makes both formats fail with the failure event. For BMP the message goes
// only to the library trace, nothing reaches stdout, and no partial JPEG is left behind.
TEST_F(Snapshot, PathThatCannotBeWrittenGivesFailureEvent) {
  const std::string missing = dir.File("no_such_folder/x");
  EXPECT_EQ(Save(Picture::Smooth(64, 32, 64), missing + ".jpg"), ZR_EV_SNAPSHOT_FAILED);

  zrtest::TraceCapture trace;  // the library's debug output, not the application's stdout
  testing::internal::CaptureStdout();
  EXPECT_EQ(Save(Picture::Flat(1920, 2, 1920, 1, 2, 3), missing + ".bmp"), ZR_EV_SNAPSHOT_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"Failed to open file " + missing + ".bmp"});
  EXPECT_FALSE(std::filesystem::exists(missing + ".jpg"));
}

// The cases are fewer than 16 rows, sizes of zero or below, stride below width, a chroma stride of
// 0, height 70000 beyond JPEG's 65535 limit, 3840 * 2160 * 3 = 24,883,200 bytes over the
// 12,582,912 work buffer, and sizes whose products do not fit in int.
TEST_F(Snapshot, UnusableSizesAreRefusedWithoutReadingThePlanes) {
  // The planes hold one byte each: any read past them shows under ASan.
  const uint8_t one[1] = {0};
  struct Case {
    int width, height, stride;
  };
  const Case cases[] = {
      {64, 15, 64},          // fewer than 16 rows leave no JPEG
      {0, 32, 64},           {-64, 32, 64},        {64, 0, 64},  {64, -32, 64},
      {64, 32, 63},          // rows shorter than the picture
      {1, 32, 1},            // no room for a chroma sample
      {1000, 70000, 1000},   // taller than a JPEG can be
      {3840, 2160, 3840},    // a BMP larger than the work buffer
      {100000, 100000, 100000},
      {0x7fffffff, 0x7fffffff, 0x7fffffff},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("refused_" + std::to_string(c.width) + "_" +
                                      std::to_string(c.height));
    // The path has no extension, and the size alone decides the refusal. A failed event still
    // arrives with the path, and no file is created.
    EXPECT_EQ(render.SaveSnapshot(c.width, c.height, c.stride, one, one, one, path.c_str()),
              ZR_EV_SNAPSHOT_FAILED)
        << c.width << "x" << c.height;
    Event e{};
    EXPECT_TRUE(sink.WaitForPath(path, &e));
    EXPECT_EQ(e.event, ZR_EV_SNAPSHOT_FAILED);
    EXPECT_EQ(e.status, -1);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// 12,582,912 is 12 * 1024 * 1024. One more row would need 12,585,600 bytes and be refused.
TEST_F(Snapshot, TheLargestBmpThatFitsTheWorkBufferIsWritten) {
  // 1920 x 2184 x 3 = 12,579,840 bytes of the 12,582,912.
  const Picture p = Picture::Flat(1920, 2184, 1920, 10, 128, 128);
  const std::string path = dir.File("tall.bmp");
  ASSERT_EQ(Save(p, path), ZR_EV_SNAPSHOT_WRITTEN);
  EXPECT_EQ(std::filesystem::file_size(path), 54u + 12579840u);
}

// CapturePicture queues a path only while the renderer is open and refuses null. Each Render takes
// the oldest queued path for that picture, so first gets the dark picture and second the light
// one. A Render with an empty queue writes nothing, and after Close queuing fails again.
TEST_F(Snapshot, QueuedPathsAreServedOnePerPictureInOrder) {
  EXPECT_EQ(render.CapturePicture(dir.File("early.jpg").c_str()), -1);  // not open yet
  ASSERT_EQ(render.Open(0, 64, 32, VIDEO_RENDER_DDRAW, 0, 0), 0);
  const std::string first = dir.File("first.jpg"), second = dir.File("second.jpg");
  EXPECT_EQ(render.CapturePicture(first.c_str()), 0);
  EXPECT_EQ(render.CapturePicture(second.c_str()), 0);
  EXPECT_EQ(render.CapturePicture(nullptr), -1);
  EXPECT_EQ(render.PendingSnapshots(), 2u);

  const Picture dark = Picture::Flat(64, 32, 64, 40, 128, 128);
  const Picture light = Picture::Flat(64, 32, 64, 210, 128, 128);
  const RenderPicture first_picture = dark.Get();
  ASSERT_EQ(render.Render(0, &first_picture, 0), 0);
  EXPECT_EQ(render.PendingSnapshots(), 1u);
  const RenderPicture second_picture = light.Get();
  ASSERT_EQ(render.Render(0, &second_picture, 0), 0);
  EXPECT_EQ(render.PendingSnapshots(), 0u);
  ASSERT_EQ(render.Render(0, &second_picture, 0), 0);  // nothing queued: no file

  Event e{};
  // Waiting for the last path only is enough here, since WithPaths then requires both events, the
  // first before the second.
  ASSERT_TRUE(sink.WaitForPath(second, &e));
  const std::vector<Event> events = sink.WithPaths({first, second});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, first);
  EXPECT_EQ(events[0].event, ZR_EV_SNAPSHOT_WRITTEN);
  EXPECT_EQ(events[1].text, second);
  Decoded a, b;
  ASSERT_TRUE(DecodeJpeg(ReadFile(first), &a));
  ASSERT_TRUE(DecodeJpeg(ReadFile(second), &b));
  // The decoded first sample tells the files apart: within 2 of Y 40 and Y 210.
  EXPECT_NEAR(a.ycc[0], 40, 2);
  EXPECT_NEAR(b.ycc[0], 210, 2);
  EXPECT_FALSE(std::filesystem::exists(dir.File("early.jpg")));

  render.Close();
  EXPECT_EQ(render.CapturePicture(first.c_str()), -1);
}

TEST_F(Snapshot, PathsStillQueuedAtDestructionAreDropped) {
  // r.release() hands ownership to ReleaseVideoRender, which closes and deletes the renderer. The
  // three queued paths are then dropped without any file being written.
  auto r = std::make_unique<TestRender>(kPlayer);
  ASSERT_EQ(r->Open(0, 64, 32, VIDEO_RENDER_DDRAW, 0, 0), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->CapturePicture(dir.File("never.jpg").c_str()), 0);
  EXPECT_EQ(ReleaseVideoRender(r.release()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("never.jpg")));
}

// The memory destination: streams longer than one 4096-byte staging block,
// exact byte counts, and a stream that does not fit.
TEST(JpegMemoryDest, CollectsTheWholeStreamAndRefusesOverflow) {
  unsigned seed = 7;
  // A linear congruential step whose top 8 bits become each sample. The noise compresses poorly,
  // so the stream exceeds three 4096-byte staging blocks (12,288 bytes).
  const Picture noise(256, 256, 256, [&](int, int, int) { return (seed = seed * 1103515245u + 12345u) >> 24; });
  const Yuv420Planes planes{noise.y.data(), noise.u.data(), noise.v.data(), 256, 256, 256};
  std::vector<uint8_t> out(1 << 20);
  size_t size = 0;
  ASSERT_TRUE(EncodeYuv420Jpeg(planes, 80, out.data(), out.size(), &size));
  ASSERT_GT(size, 3u * 4096);
  // The stream must start with the SOI marker FF D8 and end with the EOI marker FF D9.
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  EXPECT_EQ(out[size - 2], 0xFF);
  EXPECT_EQ(out[size - 1], 0xD9);
  Decoded d;
  ASSERT_TRUE(DecodeJpeg(std::vector<uint8_t>(out.begin(), out.begin() + size), &d));
  EXPECT_EQ(d.width, 256);

  // A buffer of exactly size bytes is enough and yields identical bytes.
  std::vector<uint8_t> exact(size);
  size_t exact_size = 0;
  EXPECT_TRUE(EncodeYuv420Jpeg(planes, 80, exact.data(), exact.size(), &exact_size));
  EXPECT_EQ(exact_size, size);
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), out.begin()));

  // Capacities of one byte short, one block, 100 and 0 all fail. The vector has one spare byte so
  // its data pointer stays valid when capacity is 0, and the reported size never exceeds capacity.
  for (size_t capacity : {size - 1, size_t{4096}, size_t{100}, size_t{0}}) {
    std::vector<uint8_t> small(capacity + 1);
    size_t small_size = 0;
    // stderr is captured only to keep libjpeg's message out of the test output; the text is
    // discarded.
    testing::internal::CaptureStderr();  // libjpeg reports its error there
    EXPECT_FALSE(EncodeYuv420Jpeg(planes, 80, small.data(), capacity, &small_size)) << capacity;
    testing::internal::GetCapturedStderr();
    EXPECT_LE(small_size, capacity);
  }
}

}  // namespace

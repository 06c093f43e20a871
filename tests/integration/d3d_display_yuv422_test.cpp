// The packed YUV 4:2:2 display (ids 2 YUY2, 3 UYVY) through the render
// manager: colours, byte orders, the chroma filter at odd pixels, Fill, a lost
// device and creation failures.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "d3d_display_fixture.h"
#include "media/d3d/rgb_to_yuv.h"

namespace {

// A 64 by 32 picture cut into 16-pixel blocks gives 4 columns by 2 rows, so the eight colours of
// kBlocks cover it exactly once.
constexpr int kW = 64;
constexpr int kH = 32;
constexpr int kBlock = 16;

const d3dtest::Rgb kBlocks[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                                {0, 0, 0},   {255, 255, 0}, {0, 255, 255}, {128, 64, 32}};

// The block index is block row times blocks per row plus block column; for (40, 20) that is (20 /
// 16) * 4 + 40 / 16 = 4 + 2 = 6, the cyan entry.
d3dtest::Rgb BlockColor(int x, int y) { return kBlocks[(y / kBlock) * (kW / kBlock) + x / kBlock]; }

// Chroma of pixel pair p in row y; Y of pixel x.
using ChromaOf = std::function<YuvColor(int x, int y)>;

// Builds an unpadded picture of 2 bytes a pixel (rows of 2 * kW bytes) in which each pixel pair
// keeps both Y values but only the first pixel's U and V. Id 2 writes Y0 U Y1 V; any other id
// writes U Y0 V Y1.
std::vector<uint8_t> Packed(int id, const ChromaOf& color) {
  std::vector<uint8_t> bytes(static_cast<size_t>(2 * kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; x += 2) {
      const YuvColor a = color(x, y), b = color(x + 1, y);
      // The pair's first byte is at y * 2 * kW + 2 * x; for x = 4 in row 1 that is 128 + 8 = 136.
      uint8_t* g = &bytes[static_cast<size_t>(y) * 2 * kW + 2 * x];
      if (id == 2) {
        g[0] = a.y, g[1] = a.u, g[2] = b.y, g[3] = a.v;
      } else {
        g[0] = a.u, g[1] = a.y, g[2] = a.v, g[3] = b.y;
      }
    }
  }
  return bytes;
}

// Gives every pixel the YUV of its block's colour, so the two pixels of a pair always share a
// block and a chroma.
YuvColor Blocks(int x, int y) {
  const d3dtest::Rgb c = BlockColor(x, y);
  return RgbToYuv(c.r, c.g, c.b);
}

class D3dDisplayYuv422 : public d3dtest::DisplayWindow {
protected:
  void SetUp() override { Open(kW, kH); }
  intptr_t MakeDisplay(int id) { return DisplayWindow::MakeDisplay(id, kW, kH); }
  // Each call makes, uploads, presents and releases its own display before reading, so the pixels
  // returned are what the window kept from that one frame.
  std::vector<uint32_t> Show(int id, const ChromaOf& color) {
    const intptr_t display = MakeDisplay(id);
    const std::vector<uint8_t> bytes = Packed(id, color);
    EXPECT_TRUE(manager_->UpdateImage(display, bytes.data()));
    EXPECT_TRUE(Frame(display));
    EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
    return window_->Read();
  }
  void ExpectBlocks(const std::vector<uint32_t>& pixels, const char* what) {
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kW) * kH);
    // Samples every fifth pixel from (3, 2). Only x is kept away from block edges, because the
    // chroma filter works along a row; x = 18 (18 % 16 = 2) is skipped and x = 23 (7) is checked.
    for (int y = 2; y < kH; y += 5) {
      for (int x = 3; x < kW; x += 5) {
        if (x % kBlock < 3 || x % kBlock > kBlock - 4) continue;  // the chroma filter's reach
        const d3dtest::Rgb got = d3dtest::Split(pixels[static_cast<size_t>(y) * kW + x]);
        EXPECT_TRUE(d3dtest::Near(got, BlockColor(x, y), 6))
            << what << " at (" << x << "," << y << "): " << d3dtest::Show(got) << " expected "
            << d3dtest::Show(BlockColor(x, y));
      }
    }
  }

};

TEST_F(D3dDisplayYuv422, Yuy2AndUyvyShowTheSameColours) {
  const std::vector<uint32_t> yuy2 = Show(2, Blocks);
  ExpectBlocks(yuy2, "YUY2");
  const std::vector<uint32_t> uyvy = Show(3, Blocks);
  ExpectBlocks(uyvy, "UYVY");
  // The same colours in the two byte orders must give the window identical pixels, not just pixels
  // within the tolerance.
  EXPECT_EQ(yuy2, uyvy);
}

TEST_F(D3dDisplayYuv422, OddPixelsTakeTheFilteredChroma) {
  // V alternates 240, 16 from pair to pair: the (-1, 9, 9, -1)/16 filter over
  // the pairs around an odd pixel gives 128, grey; even pixels keep their own.
  const ChromaOf alternating = [](int x, int) {
    // Pairs 0, 1, 2, 3 get V 240, 16, 240, 16; pixels 4 and 5 are pair 2 and take 240.
    return YuvColor{128, 128, static_cast<uint8_t>((x / 2) % 2 ? 16 : 240)};
  };
  for (int id : {2, 3}) {
    const std::vector<uint32_t> pixels = Show(id, alternating);
    // Starting and ending 8 pixels in keeps every pair the filter reads for a tested pixel inside
    // the row.
    for (int x = 8; x < kW - 8; ++x) {
      const d3dtest::Rgb got = d3dtest::Split(pixels[static_cast<size_t>(kH / 2) * kW + x]);
      if (x % 2) {
        EXPECT_TRUE(d3dtest::Near(got, {130, 130, 130}, 4))
            << "id " << id << " odd pixel " << x << ": " << d3dtest::Show(got);
      } else {
        // A true (x / 2) % 2 means a V-16 pair, whose own colour is the first triple; V-240 pairs
        // give the second.
        const d3dtest::Rgb own = (x / 2) % 2 ? d3dtest::Rgb{0, 221, 130} : d3dtest::Rgb{255, 39, 130};
        EXPECT_TRUE(d3dtest::Near(got, own, 4))
            << "id " << id << " even pixel " << x << ": " << d3dtest::Show(got);
      }
    }
  }
}

TEST_F(D3dDisplayYuv422, FillShowsTheColour) {
  for (int id : {2, 3}) {
    const intptr_t display = MakeDisplay(id);
    for (const d3dtest::Rgb& c : {d3dtest::Rgb{255, 0, 0}, d3dtest::Rgb{0, 0, 255}}) {
      ASSERT_TRUE(manager_->Fill(display, c.r, c.g, c.b));
      ASSERT_TRUE(Frame(display));
      // Pixel kW / 2 + 1 = 33 is odd, so the filtered chroma path is what is checked; a uniform
      // fill must come through it unchanged.
      const d3dtest::Rgb got = d3dtest::Split(window_->Pixel(kW / 2 + 1, kH / 2));
      EXPECT_TRUE(d3dtest::Near(got, c, 6)) << "id " << id << ": " << d3dtest::Show(got);
    }
    EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
  }
}

TEST_F(D3dDisplayYuv422, FillWritesThePackedColourIntoEveryGroup) {
  // Red is Y 82, U 90, V 240, in each format's byte order.
  const struct {
    int id;
    uint8_t group[4];
  } cases[] = {{2, {82, 90, 82, 240}}, {3, {90, 82, 240, 82}}};
  for (const auto& c : cases) {
    const intptr_t display = MakeDisplay(c.id);
    std::vector<std::vector<uint8_t>> rows;
    // Copies only the first width bytes of each written row, dropping the pitch padding, and is
    // removed right after Fill so later texture writes are not captured.
    zrd3d::test::SetTextureWriteObserver(
        [&](UINT width, UINT height, UINT pitch, const uint8_t* bytes) {
          for (UINT r = 0; r < height; ++r)
            rows.emplace_back(bytes + static_cast<size_t>(r) * pitch,
                              bytes + static_cast<size_t>(r) * pitch + width);
        });
    ASSERT_TRUE(manager_->Fill(display, 255, 0, 0));
    zrd3d::test::SetTextureWriteObserver(nullptr);
    // One texture of two texels per pixel, every group of four alike.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kH)) << "id " << c.id;
    for (const std::vector<uint8_t>& row : rows) {
      ASSERT_EQ(row.size(), static_cast<size_t>(2 * kW));
      // Byte i must equal group[i % 4]; byte 5 of a YUY2 row is group[1], the U value 90.
      for (size_t i = 0; i < row.size(); ++i)
        ASSERT_EQ(row[i], c.group[i % 4]) << "id " << c.id << " byte " << i;
    }
    EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
  }
}

TEST_F(D3dDisplayYuv422, DrawsAgainAfterALostDevice) {
  const intptr_t display = MakeDisplay(2);
  const std::vector<uint8_t> bytes = Packed(2, Blocks);
  ASSERT_TRUE(manager_->UpdateImage(display, bytes.data()));
  ASSERT_TRUE(Frame(display));
  LoseAndRecover(display);
  // The picture is uploaded again after recovery, and the blocks must then show as before the
  // loss.
  ASSERT_TRUE(manager_->UpdateImage(display, bytes.data()));
  ASSERT_TRUE(Frame(display));
  ExpectBlocks(window_->Read(), "after reset");
}

TEST_F(D3dDisplayYuv422, CreationFailuresFailAndLeakNothing) {
  // Each failing creation below must bring the count of live default-pool resources back to this
  // value.
  const unsigned live = zrd3d::test::LiveDefaultResources();
  const struct {
    const char* call;
    const char* message;  // null: fails without a message
  } cases[] = {{"GetRenderTarget", "m_pDevice->GetRenderTarget failed!\nhr=80004005"},
               {"CreateVertexBuffer", nullptr},
               {"Lock", nullptr},
               {"CreateTexture", "m_pDevice->CreateTexture failed!\nhr=80004005"},
               {"UpdateTexture", nullptr},
               {"LockRect", "m_pTexture_Parity->LockRect FAILED!\nhr=80004005"},
               {"GetSurfaceLevel", "m_pTexture[i]->GetSurfaceLevel failed!\nhr=80004005"}};
  // Messages are cleared per case so Count sees only that case's report; TryDisplay(3) makes a
  // UYVY display.
  for (const auto& c : cases) {
    d3dtest::Debug().Clear();
    zrd3d::test::FailNextCall(c.call);
    EXPECT_FALSE(TryDisplay(3)) << c.call;
    EXPECT_EQ(zrd3d::test::LiveDefaultResources(), live) << c.call;
    if (c.message) {
      EXPECT_EQ(d3dtest::Debug().Count(c.message), 1u) << c.call;
    } else {
      EXPECT_TRUE(d3dtest::Debug().Messages().empty()) << c.call;
    }
  }
}

}  // namespace

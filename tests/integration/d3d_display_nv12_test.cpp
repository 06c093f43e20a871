// The NV12 display (id 4) through the render manager: colours, Fill, an odd
// height, a lost device and creation failures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "d3d_display_fixture.h"
#include "media/d3d/rgb_to_yuv.h"

namespace {

constexpr int kBlock = 16;

// BlockColor wraps modulo 8, so any picture size works; at width 64 there are 4 blocks per row and
// block row 1 begins with kBlocks[4].
const d3dtest::Rgb kBlocks[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                                {0, 0, 0},   {255, 255, 0}, {0, 255, 255}, {128, 64, 32}};

class D3dDisplayNv12 : public d3dtest::DisplayWindow {
protected:
  d3dtest::Rgb BlockColor(int x, int y) const {
    // For example pixel (20, 17) is block (1, 1), index (1 × 4 + 1) % 8 = 5, yellow.
    return kBlocks[((y / kBlock) * (w_ / kBlock) + x / kBlock) % 8];
  }
  // Exactly W x H + W x (H / 2) bytes: a read past them is a fault the
  // sanitizer builds catch.
  std::vector<uint8_t> Picture() const {
    // NV12 is a full Y plane of W × H bytes followed by interleaved U, V pairs, W bytes per row
    // for H / 2 rows; 64 × 32 gives 2048 + 1024 = 3072 bytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(w_) * h_ + static_cast<size_t>(w_) * (h_ / 2));
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const d3dtest::Rgb c = BlockColor(x, y);
        const YuvColor yuv = RgbToYuv(c.r, c.g, c.b);
        bytes[static_cast<size_t>(y) * w_ + x] = yuv.y;
        // Chroma comes from the top-left pixel of each 2x2 square, U at the even byte and V after
        // it; the y / 2 < h_ / 2 test drops the last row of an odd height (row 480 of 481 gives
        // 240, not below 240).
        if (y % 2 == 0 && x % 2 == 0 && y / 2 < h_ / 2) {
          uint8_t* uv = &bytes[static_cast<size_t>(w_) * h_ + static_cast<size_t>(y / 2) * w_ + x];
          uv[0] = yuv.u, uv[1] = yuv.v;
        }
      }
    }
    return bytes;
  }
  // Id 4 over the whole picture at the window's top-left.
  intptr_t MakeDisplay() { return DisplayWindow::MakeDisplay(4, w_, h_); }
  void ExpectBlocks(const char* what, int rows) {
    const std::vector<uint32_t> pixels = window_->Read();
    ASSERT_GE(pixels.size(), static_cast<size_t>(w_) * h_);
    // Samples every fifth pixel from 3 in both directions, over the given number of rows only,
    // within 6 per channel.
    for (int y = 3; y < rows; y += 5) {
      for (int x = 3; x < w_; x += 5) {
        // Only offsets 2 to 13 inside a block are checked, since edge pixels may mix in a
        // neighbour's subsampled chroma.
        if (x % kBlock < 2 || x % kBlock > kBlock - 3 || y % kBlock < 2 || y % kBlock > kBlock - 3)
          continue;
        const d3dtest::Rgb got = d3dtest::Split(pixels[static_cast<size_t>(y) * w_ + x]);
        EXPECT_TRUE(d3dtest::Near(got, BlockColor(x, y), 6))
            << what << " at (" << x << "," << y << "): " << d3dtest::Show(got) << " expected "
            << d3dtest::Show(BlockColor(x, y));
      }
    }
  }

};

TEST_F(D3dDisplayNv12, ShowsTheColoursOfEachBlock) {
  Open(64, 32);
  const intptr_t display = MakeDisplay();
  const std::vector<uint8_t> picture = Picture();
  ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
  ASSERT_TRUE(Frame(display));
  ExpectBlocks("NV12", h_);
}

TEST_F(D3dDisplayNv12, OddHeightReadsHalfTheRowsOfChroma) {
  // The back buffer is a multiple of 4 rows; the picture is 481 rows high.
  Open(64, 484);
  // The window and back buffer stay 484 rows high; only the picture and the display use 481 rows
  // from here on.
  h_ = 481;
  const intptr_t display = MakeDisplay();
  const std::vector<uint8_t> picture = Picture();
  // 64 × 481 + 64 × 240 = 30784 + 15360 = 46144 bytes.
  EXPECT_EQ(picture.size(), 64u * 481 + 64u * 240);
  ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
  ASSERT_TRUE(Frame(display));
  // Only rows below 464, block rows 0 to 28, are checked.
  ExpectBlocks("H 481", 464);
}

TEST_F(D3dDisplayNv12, FillShowsTheColour) {
  Open(64, 32);
  const intptr_t display = MakeDisplay();
  for (const d3dtest::Rgb& c : {d3dtest::Rgb{255, 0, 0}, d3dtest::Rgb{0, 0, 255}, d3dtest::Rgb{0, 255, 0}}) {
    ASSERT_TRUE(manager_->Fill(display, c.r, c.g, c.b));
    ASSERT_TRUE(Frame(display));
    // The centre pixel (32, 16) is read after each fill.
    const d3dtest::Rgb got = d3dtest::Split(window_->Pixel(w_ / 2, h_ / 2));
    EXPECT_TRUE(d3dtest::Near(got, c, 6)) << d3dtest::Show(got);
  }
}

TEST_F(D3dDisplayNv12, DrawsAgainAfterALostDevice) {
  Open(64, 32);
  const intptr_t display = MakeDisplay();
  const std::vector<uint8_t> picture = Picture();
  ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
  ASSERT_TRUE(Frame(display));
  LoseAndRecover(display);
  // The picture is uploaded again after recovery before the blocks are checked.
  ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
  ASSERT_TRUE(Frame(display));
  ExpectBlocks("after reset", h_);
}

TEST_F(D3dDisplayNv12, CreationFailuresAreReportedAndLeakNothing) {
  Open(64, 32);
  // The count after Open is the baseline that each failed creation must return to.
  const unsigned live = zrd3d::test::LiveDefaultResources();
  const struct {
    const char* call;
    const char* message;
  } cases[] = {{"CreateVertexBuffer", "m_pDevice->CreateVertexBuffer failed!\nhr=80004005"},
               {"Lock", "m_pVertices->Lock failed!\nhr=80004005"},
               {"Unlock", "m_pVertices->Unlock failed!\nhr=80004005"},
               {"CreateTexture", "m_pDevice->CreateTexture failed!\nhr=80004005"},
               {"GetSurfaceLevel", "m_pTexture[i]->GetSurfaceLevel failed!\nhr=80004005"},
               {"GetRenderTarget", "m_pDevice->GetRenderTarget failed!\nhr=80004005"}};
  // Each case clears the log, fails one named step once, and expects the creation to fail with
  // exactly one message naming that step; 80004005 is the value of E_FAIL.
  for (const auto& c : cases) {
    d3dtest::Debug().Clear();
    zrd3d::test::FailNextCall(c.call);
    EXPECT_FALSE(TryDisplay(4)) << c.call;
    EXPECT_EQ(d3dtest::Debug().Count(c.message), 1u) << c.call;
    EXPECT_EQ(zrd3d::test::LiveDefaultResources(), live) << c.call;
  }
}

}  // namespace

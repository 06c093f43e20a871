// The RGB displays (ids 5 to 9) through the render manager: colours per
// format, Fill, alpha, byte order, refusals and a lost device.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "d3d_display_fixture.h"
#include "media/d3d/display_rgb24.h"
#include "media/d3d/display_rgb32.h"

namespace {

constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kBlock = 16;

// Flat 16x16 blocks, one colour each, in reading order.
const d3dtest::Rgb kBlocks[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},    {255, 255, 255},
                                {0, 0, 0},     {255, 255, 0}, {0, 255, 255},  {255, 0, 255},
                                {128, 64, 32}, {32, 160, 96}, {200, 200, 40}, {96, 96, 96}};

d3dtest::Rgb BlockColor(int x, int y) { return kBlocks[(y / kBlock) * (kW / kBlock) + x / kBlock]; }

// One pixel in the display's format, as the Direct3D formats lay it out.
void Encode(int id, const d3dtest::Rgb& c, uint8_t alpha, uint8_t* out) {
  // Id 5 stores bytes R, G, B and id 6 B, G, R; id 9 stores B, G, R, A, the memory order of
  // A8R8G8B8.
  if (id == 5 || id == 6) {
    out[0] = static_cast<uint8_t>(id == 5 ? c.r : c.b), out[1] = static_cast<uint8_t>(c.g);
    out[2] = static_cast<uint8_t>(id == 5 ? c.b : c.r);
  } else if (id == 7) {
    // RGB565 keeps the top 5, 6 and 5 bits; (128, 64, 32) gives 0x8000 | 0x200 | 4 = 0x8204,
    // stored little-endian as 0x04, 0x82.
    const uint16_t v = static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    out[0] = static_cast<uint8_t>(v), out[1] = static_cast<uint8_t>(v >> 8);
  } else if (id == 8) {
    // X1R5G5B5 leaves the top bit 0 and keeps 5 bits of each channel, red at bit 10.
    const uint16_t v = static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
    out[0] = static_cast<uint8_t>(v), out[1] = static_cast<uint8_t>(v >> 8);
  } else {
    out[0] = static_cast<uint8_t>(c.b), out[1] = static_cast<uint8_t>(c.g);
    out[2] = static_cast<uint8_t>(c.r), out[3] = alpha;
  }
}

std::vector<uint8_t> Picture(int id, uint8_t alpha = 0xFF) {
  // 4 bytes per pixel for id 9, 3 for ids 5 and 6, 2 for 7 and 8; rows are packed without padding,
  // so id 5 takes 64 × 48 × 3 = 9216 bytes.
  const int bpp = id == 9 ? 4 : id <= 6 ? 3 : 2;
  std::vector<uint8_t> bytes(static_cast<size_t>(kW) * kH * bpp);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      Encode(id, BlockColor(x, y), alpha, &bytes[(static_cast<size_t>(y) * kW + x) * bpp]);
  return bytes;
}

class D3dDisplayRgb : public d3dtest::DisplayWindow {
protected:
  // Open skips the test itself when there is no display.
  void SetUp() override { Open(kW, kH); }
  intptr_t MakeDisplay(int id) { return DisplayWindow::MakeDisplay(id, kW, kH); }
  // Every block's inside (a pixel off each edge) against its colour.
  void ExpectBlocks(int tolerance, const char* what) {
    const std::vector<uint32_t> pixels = window_->Read();
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kW) * kH);
    // The step of 7 from 1 samples x = 1, 8, 15, 22 and so on; pixels at offset 0 or 15 in a
    // block, such as 15, are skipped.
    for (int y = 1; y < kH; y += kBlock / 2 - 1) {
      for (int x = 1; x < kW; x += kBlock / 2 - 1) {
        if (x % kBlock == 0 || y % kBlock == 0 || x % kBlock == kBlock - 1 ||
            y % kBlock == kBlock - 1)
          continue;
        const d3dtest::Rgb got = d3dtest::Split(pixels[static_cast<size_t>(y) * kW + x]);
        EXPECT_TRUE(d3dtest::Near(got, BlockColor(x, y), tolerance))
            << what << " at (" << x << "," << y << "): " << d3dtest::Show(got) << " expected "
            << d3dtest::Show(BlockColor(x, y));
      }
    }
  }

};

// 5-bit channels are a step of 8 apart.
const struct {
  int id;
  // Largest per-channel error allowed: 3 for the 24-bit ids, 8 for the 16-bit ones, and 1 for id
  // 9, which has 8 bits per channel.
  int tolerance;
} kFormats[] = {{5, 3}, {6, 3}, {7, 8}, {8, 8}, {9, 1}};

// Only labels failure output; any id other than 5 to 8 is named A8R8G8B8.
const char* FormatName(int id) {
  switch (id) {
    case 5: return "RGB24";
    case 6: return "BGR24";
    case 7: return "R5G6B5";
    case 8: return "X1R5G5B5";
    default: return "A8R8G8B8";
  }
}

TEST_F(D3dDisplayRgb, EachFormatShowsItsColours) {
  for (const auto& f : kFormats) {
    // Each display is released before the next one is made on the same manager.
    const intptr_t display = MakeDisplay(f.id);
    const std::vector<uint8_t> picture = Picture(f.id);
    ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
    ASSERT_TRUE(Frame(display));
    ExpectBlocks(f.tolerance, FormatName(f.id));
    EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
  }
}

TEST_F(D3dDisplayRgb, AlphaZeroStillShowsTheColours) {
  const intptr_t display = MakeDisplay(9);
  // Every alpha byte is 0, yet the drawn colours must still match within 1, so the alpha byte
  // plays no part in what is shown.
  const std::vector<uint8_t> picture = Picture(9, 0);
  ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
  ASSERT_TRUE(Frame(display));
  ExpectBlocks(1, "alpha 0");
}

TEST_F(D3dDisplayRgb, FillConvertsTheColourIntoTheFormat) {
  const d3dtest::Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (const auto& f : kFormats) {
    const intptr_t display = MakeDisplay(f.id);
    for (const auto& c : colours) {
      ASSERT_TRUE(manager_->Fill(display, c.r, c.g, c.b)) << "id " << f.id;
      ASSERT_TRUE(Frame(display));
      // The sample at (21, 24) lies inside a block away from its edges.
      const d3dtest::Rgb got = d3dtest::Split(window_->Pixel(kW / 3, kH / 2));
      EXPECT_TRUE(d3dtest::Near(got, c, f.tolerance))
          << "id " << f.id << ": " << d3dtest::Show(got) << " expected " << d3dtest::Show(c);
    }
    EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
  }
}

TEST_F(D3dDisplayRgb, FillFailsWhenAStepFailsAndLeaksNothing) {
  // Only id 7 is tried; the live count is taken after the display exists, so each failing Fill
  // must free whatever it made.
  const intptr_t display = MakeDisplay(7);
  const unsigned live = zrd3d::test::LiveDefaultResources();
  for (const char* call : {"CreateTexture", "GetSurfaceLevel", "ColorFill", "GetRenderTargetData",
                           "UpdateTexture"}) {
    zrd3d::test::FailNextCall(call);
    EXPECT_FALSE(manager_->Fill(display, 255, 0, 0)) << call;
    EXPECT_EQ(zrd3d::test::LiveDefaultResources(), live) << call;
  }
  // Once the hooks are spent, the same display fills normally, so a failed Fill leaves it usable.
  EXPECT_TRUE(manager_->Fill(display, 255, 0, 0));
}

TEST_F(D3dDisplayRgb, DrawsAgainAfterALostDevice) {
  for (int id : {5, 9}) {
    const intptr_t display = MakeDisplay(id);
    const std::vector<uint8_t> picture = Picture(id);
    ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
    ASSERT_TRUE(Frame(display));
    LoseAndRecover(display);
    ASSERT_TRUE(manager_->UpdateImage(display, picture.data()));
    ASSERT_TRUE(Frame(display));
    ExpectBlocks(3, FormatName(id));
    EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
  }
}

TEST_F(D3dDisplayRgb, Ids5And6SwapRedAndBlue) {
  // The bytes are laid out R, G, B for id 5; id 6 reads the same bytes as B, G, R, so red and blue
  // trade places.
  const std::vector<uint8_t> bytes = Picture(5);
  d3dtest::Rgb seen[2];
  for (int id : {5, 6}) {
    const intptr_t display = MakeDisplay(id);
    ASSERT_TRUE(manager_->UpdateImage(display, bytes.data()));
    ASSERT_TRUE(Frame(display));
    // Pixel (40, 8) lies in block column 2 of row 0, kBlocks[2], blue under id 5.
    seen[id - 5] = d3dtest::Split(window_->Pixel(kBlock * 2 + 8, 8));  // the blue block
    // Pixel (8, 40) lies in block row 2, column 0, kBlocks[8] (128, 64, 32), which id 6 shows as
    // (32, 64, 128).
    const d3dtest::Rgb block = d3dtest::Split(window_->Pixel(kBlock * 0 + 8, kBlock * 2 + 8));
    const d3dtest::Rgb want = id == 5 ? d3dtest::Rgb{128, 64, 32} : d3dtest::Rgb{32, 64, 128};
    EXPECT_TRUE(d3dtest::Near(block, want, 3)) << "id " << id << ": " << d3dtest::Show(block);
    EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
  }
  EXPECT_TRUE(d3dtest::Near(seen[0], {0, 0, 255}, 3)) << d3dtest::Show(seen[0]);
  EXPECT_TRUE(d3dtest::Near(seen[1], {255, 0, 0}, 3)) << d3dtest::Show(seen[1]);
}

TEST_F(D3dDisplayRgb, TwoStepCreationFailuresAreReported) {
  const struct {
    const char* call;
    const char* message;  // null: the step fails without a message
  } cases[] = {{"GetRenderTarget", "m_pDevice->GetRenderTarget failed!\nhr=80004005"},
               {"GetSurfaceLevel", "m_pTexture[i]->GetSurfaceLevel failed!\nhr=80004005"},
               {"CreateVertexBuffer", nullptr},
               {"Lock", nullptr},
               {"Unlock", nullptr},
               {"CreateTexture", "m_pDevice->CreateTexture failed!\nhr=80004005"}};
  const unsigned live = zrd3d::test::LiveDefaultResources();
  for (const auto& c : cases) {
    d3dtest::Debug().Clear();
    zrd3d::test::FailNextCall(c.call);
    EXPECT_FALSE(TryDisplay(6)) << c.call;
    EXPECT_EQ(zrd3d::test::LiveDefaultResources(), live) << c.call;
    // Without a message the whole log must stay empty, since it was cleared for this case.
    if (c.message) {
      EXPECT_EQ(d3dtest::Debug().Count(c.message), 1u) << c.call;
    } else {
      EXPECT_TRUE(d3dtest::Debug().Messages().empty()) << c.call;
    }
  }
}

TEST_F(D3dDisplayRgb, RefusesOtherIdsSeparatePlanesAndFailedCreation) {
  {
    // Refused before the device is touched.
    CDisplay_RGB32 display(nullptr);
    RECT rect = {0, 0, kW, kH};
    // A display built with a null device refuses an id that is not its own, and after that failed
    // Create every Update, Draw, Fill and UpdateYUV call returns false.
    EXPECT_FALSE(display.Create(kW, kH, 6, &rect));
    EXPECT_FALSE(display.Update(Picture(9).data()));
    EXPECT_FALSE(display.Draw(2, nullptr));
    EXPECT_FALSE(display.Fill(1, 2, 3));
    uint8_t plane[kW * kH] = {};
    EXPECT_FALSE(display.UpdateYUV(plane, plane, plane));
    CDisplay_RGB24 packed(nullptr, nullptr);
    EXPECT_FALSE(packed.Create(kW, kH, 7, &rect));
    EXPECT_FALSE(packed.Update(Picture(5).data()));
    EXPECT_FALSE(packed.Fill(1, 2, 3));
    EXPECT_FALSE(packed.Draw(2, nullptr));
    EXPECT_FALSE(packed.UpdateYUV(plane, plane, plane));
  }
  // The log is not cleared between these failures, so at least one CreateTexture message is all
  // that is required.
  for (const char* call : {"CreateVertexBuffer", "Lock", "CreateTexture"}) {
    zrd3d::test::FailNextCall(call);
    EXPECT_FALSE(TryDisplay(8)) << call;
  }
  EXPECT_GE(d3dtest::Debug().Count("m_pDevice->CreateTexture failed!\nhr=80004005"), 1u);
}

}  // namespace

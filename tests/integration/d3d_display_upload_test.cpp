// Every display's uploads and fills through the render manager: a refused
// texture lock answers false with its message, a failed unlock is reported
// and the upload stands, and rows a driver pads are filled within the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3d_display_fixture.h"

namespace {

constexpr int kW = 64;
constexpr int kH = 32;

struct Layout {
  int id;
  bool fill_locks;  // the 16- and 32-bit RGB fills go through the device instead
};
const Layout kLayouts[] = {{0, true},  {1, true},  {2, true},  {3, true},  {4, true},
                           {5, true},  {6, true},  {7, false}, {8, false}, {9, false}};

const std::string kLockFailed = "m_pTexture[0]->LockRect FAILED!\nhr=80004005";
const std::string kUnlockFailed = "m_pTexture[0]->UnlockRect FAILED!\nhr=80004005";

class D3dDisplayUpload : public d3dtest::DisplayWindow {
protected:
  void SetUp() override { Open(kW, kH); }
  // Runs check(layout, display) on a new display of each layout, with no
  // messages recorded yet.
  template <typename Check>
  void ForEachLayout(Check check) {
    for (const Layout& l : kLayouts) {
      SCOPED_TRACE("id " + std::to_string(l.id));
      const intptr_t display = MakeDisplay(l.id, kW, kH);
      d3dtest::Debug().Clear();
      check(l, display);
      EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
    }
  }
  // Large enough for every layout's picture (4 bytes a pixel at most).
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(static_cast<size_t>(4) * kW * kH, 128);
};

TEST_F(D3dDisplayUpload, ARefusedLockFailsTheUploadAndTheFill) {
  ForEachLayout([&](const Layout& l, intptr_t display) {
    zrd3d::test::FailNextCall("LockRect");
    EXPECT_FALSE(manager_->UpdateImage(display, picture_.data()));
    EXPECT_EQ(d3dtest::Debug().Count(kLockFailed), 1u);
    if (l.fill_locks) {
      zrd3d::test::FailNextCall("LockRect");
      EXPECT_FALSE(manager_->Fill(display, 255, 0, 0));
      EXPECT_EQ(d3dtest::Debug().Count(kLockFailed), 2u);
    }
    // The next ones go through again.
    EXPECT_TRUE(manager_->UpdateImage(display, picture_.data()));
    EXPECT_TRUE(manager_->Fill(display, 255, 0, 0));
  });
}

TEST_F(D3dDisplayUpload, AFailedUnlockIsReportedAndTheUploadStands) {
  ForEachLayout([&](const Layout&, intptr_t display) {
    zrd3d::test::FailNextCall("UnlockRect");
    EXPECT_TRUE(manager_->UpdateImage(display, picture_.data()));
    EXPECT_EQ(d3dtest::Debug().Count(kUnlockFailed), 1u);
  });
}

// Separate planes fail silently on a refused lock.
TEST_F(D3dDisplayUpload, ARefusedLockOfSeparatePlanesIsSilent) {
  const intptr_t display = MakeDisplay(0, kW, kH);
  d3dtest::Debug().Clear();
  zrd3d::test::FailNextCall("LockRect");
  const uint8_t* p = picture_.data();
  EXPECT_FALSE(manager_->UpdateImageYUV(display, p, p, p));
  EXPECT_TRUE(d3dtest::Debug().Messages().empty());
}

TEST_F(D3dDisplayUpload, PaddedRowsAreFilledWithinThePicture) {
  zrd3d::test::SetPitchPadding(12);
  ForEachLayout([&](const Layout&, intptr_t display) {
    for (const d3dtest::Rgb& c : {d3dtest::Rgb{255, 0, 0}, d3dtest::Rgb{0, 0, 255}}) {
      ASSERT_TRUE(manager_->Fill(display, c.r, c.g, c.b));
      ASSERT_TRUE(Frame(display));
      // Rows down the picture, at both edges: a fill stepping by the row
      // bytes instead of the pitch leaves later rows shifted or unwritten.
      const std::vector<uint32_t> pixels = window_->Read();
      ASSERT_EQ(pixels.size(), static_cast<size_t>(kW) * kH);
      for (int y = 0; y < kH; y += 3) {
        for (int x : {1, kW / 2, kW - 2}) {
          const d3dtest::Rgb got = d3dtest::Split(pixels[static_cast<size_t>(y) * kW + x]);
          ASSERT_TRUE(d3dtest::Near(got, c, 8)) << "(" << x << "," << y << "): " << d3dtest::Show(got);
        }
      }
    }
  });
}

}  // namespace

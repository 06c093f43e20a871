#pragma once
// A render manager on a window of the picture's size, for the display tests:
// displays, one presented frame, recovery from a lost device.
#include <gtest/gtest.h>

#include <memory>

#include "d3d_test_util.h"
#include "media/d3d/d3d_manager.h"
#include "tests/support/needs.h"

namespace d3dtest {

class DisplayWindow : public testing::Test {
protected:
  // A skip ends the test only when it comes from SetUp (here, or a fixture's
  // own SetUp calling Open): from the test body, the body would go on.
  void SetUp() override { SkipWithoutDisplay(); }
  static void SkipWithoutDisplay() {
    ZR_SKIP_MISSING_IF(!std::getenv("DISPLAY") || !zrd3d::test::HaveDisplay()) << "no X display";
  }
  // Window and back buffer of width x height (multiples of 4).
  void Open(int width, int height) {
    SkipWithoutDisplay();
    if (IsSkipped()) return;
    zrd3d::test::ResetHooks();
    Debug().Clear();
    w_ = width, h_ = height;
    window_ = std::make_unique<zrd3d::test::TestWindow>(w_, h_);
    ASSERT_TRUE(window_->ok());
    manager_.reset(CreateD3DManager());
    ASSERT_TRUE(manager_->Create(window_->hwnd(), w_, h_, 2));
  }
  void TearDown() override {
    manager_.reset();
    zrd3d::test::ResetHooks();
  }
  // A display of the id and size over the window's top-left corner.
  intptr_t MakeDisplay(int id, int width, int height) {
    intptr_t display = 0;
    RECT rect = {0, 0, width, height};
    EXPECT_TRUE(manager_->SetImageBuffer(&display, width, height, id, &rect)) << "id " << id;
    return display;
  }
  // A display creation that must fail (a hook makes a step fail).
  bool TryDisplay(int id) {
    intptr_t display = 0;
    RECT rect = {0, 0, w_, h_};
    return manager_->SetImageBuffer(&display, w_, h_, id, &rect);
  }
  // One frame on black with the display; true when presented.
  bool Frame(intptr_t display) {
    if (!manager_->CheckDevice()) return false;
    EXPECT_TRUE(manager_->BeginScene(1, 0xFF000000));
    EXPECT_TRUE(manager_->DrawImage(display, 2, nullptr));
    return manager_->EndScene();
  }
  // Loses the device after a frame and draws until the manager has reset it.
  void LoseAndRecover(intptr_t display) {
    zrd3d::test::ForceDeviceLost(0);
    EXPECT_FALSE(Frame(display));
    bool drawn = false;
    for (int tries = 0; tries < 5 && !drawn; ++tries) drawn = Frame(display);
    ASSERT_TRUE(drawn);
  }

  struct Releaser {
    void operator()(ID3DVRInterface* m) const { ReleaseD3DManager(m); }
  };
  int w_ = 0, h_ = 0;
  std::unique_ptr<zrd3d::test::TestWindow> window_;
  std::unique_ptr<ID3DVRInterface, Releaser> manager_;
};

}  // namespace d3dtest

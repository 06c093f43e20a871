// The Direct3D render manager: refusals, handles, lost devices, Present
// failure reports, and what the YUV 4:2:0 display draws.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d3d_test_util.h"
#include "media/d3d/d3d_manager.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/time.h"

namespace {

// Also the back-buffer size given to Create.
constexpr int kW = 64;
constexpr int kH = 48;

struct ManagerReleaser {
  void operator()(ID3DVRInterface* m) const { ReleaseD3DManager(m); }
};
using ManagerPtr = std::unique_ptr<ID3DVRInterface, ManagerReleaser>;

// A 20-pixel-high, 10-wide antialiased Arial; the face name fits the fixed LOGFONTA field.
LOGFONTA Font() {
  LOGFONTA font = {};
  font.lfHeight = 20;
  font.lfWidth = 10;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = ANTIALIASED_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH;
  std::strcpy(font.lfFaceName, "Arial");
  return font;
}

class D3dManager : public testing::Test {
protected:
  // Messages are cleared after the manager is made so each test counts only its own.
  void SetUp() override {
    ZR_REQUIRE_DISPLAY();
    zrd3d::test::ResetHooks();
    debug_ = &d3dtest::Debug();
    window_ = std::make_unique<zrd3d::test::TestWindow>(kW, kH);
    ASSERT_TRUE(window_->ok());
    manager_.reset(CreateD3DManager());
    ASSERT_NE(manager_, nullptr);
    debug_->Clear();
  }
  // The manager is released while hooks are still set, and the tick offset is put back so later
  // tests see the real clock.
  void TearDown() override {
    manager_.reset();
    zrd3d::test::ResetHooks();
    zrwin::test::SetTickOffset(0);
  }
  // Valid only because CreateD3DManager's object is a CD3DManager.
  CD3DManager* impl() { return static_cast<CD3DManager*>(manager_.get()); }
  bool CreateDevice() { return manager_->Create(window_->hwnd(), kW, kH, 2); }
  // A display of the whole window; the caller owns its release.
  intptr_t MakeDisplay(int id = 0) {
    intptr_t display = 0;
    RECT rect = {0, 0, kW, kH};
    EXPECT_TRUE(manager_->SetImageBuffer(&display, kW, kH, id, &rect));
    return display;
  }
  // One frame of the display filled with a colour; true when presented.
  bool FillFrame(intptr_t display, int r, int g, int b) {
    if (!manager_->CheckDevice()) return false;
    EXPECT_TRUE(manager_->Fill(display, r, g, b));
    EXPECT_TRUE(manager_->BeginScene(0, 0));
    EXPECT_TRUE(manager_->DrawImage(display, 2, nullptr));
    return manager_->EndScene();
  }

  d3dtest::CaptureDebug* debug_ = nullptr;
  std::unique_ptr<zrd3d::test::TestWindow> window_;
  ManagerPtr manager_;
};

TEST_F(D3dManager, CreateRefusesBadArguments) {
  struct Case {
    bool window;
    int w, h;
  };
  // Each case, including a missing window, a zero or negative size and the odd sizes here, must be
  // refused with the same message and leave no device.
  const Case cases[] = {{false, kW, kH}, {true, 642, kH}, {true, kW, 0}, {true, -4, kH},
                        {true, kW, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << " " << c.w << "x" << c.h);
    debug_->Clear();
    EXPECT_FALSE(manager_->Create(c.window ? window_->hwnd() : 0, c.w, c.h, 2));
    EXPECT_EQ(debug_->Count("CD3DManager::Create() Invalid args!"), 1u);
    EXPECT_FALSE(impl()->HasDevice());
  }
  EXPECT_TRUE(CreateDevice());
  // A second Create is refused with its own message and the first device stays.
  EXPECT_FALSE(CreateDevice());
  EXPECT_EQ(debug_->Count("CreateBackBuffer: D3D Device was already created!"), 1u);
  EXPECT_TRUE(impl()->HasDevice());
}

TEST_F(D3dManager, CreateFollowsTheAdapterCaps) {
  zrd3d::test::SetCapsOverride([](D3DCAPS9& caps) { caps.Caps2 &= ~D3DCAPS2_DYNAMICTEXTURES; });
  EXPECT_FALSE(CreateDevice());
  EXPECT_EQ(debug_->Count("VIDEO CARD NOT SUPPORT D3DCAPS2_DYNAMICTEXTURES!"), 1u);
  EXPECT_FALSE(impl()->HasDevice());

  debug_->Clear();
  // Without hardware transform and lighting Create fails too, but without any message.
  zrd3d::test::SetCapsOverride([](D3DCAPS9& caps) { caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT; });
  EXPECT_FALSE(CreateDevice());
  EXPECT_TRUE(debug_->Messages().empty());

  // Caps that cannot be read: software vertex processing, the device is made.
  zrd3d::test::ResetHooks();
  zrd3d::test::FailNextCall("GetDeviceCaps");
  EXPECT_TRUE(CreateDevice());
}

TEST_F(D3dManager, RefusalsWithoutADeviceAndWithBadIds) {
  // Preset to non-zero to show a refusal writes 0 to the handle.
  intptr_t display = 123;
  RECT rect = {0, 0, kW, kH};
  EXPECT_FALSE(manager_->SetImageBuffer(&display, kW, kH, 0, &rect));
  EXPECT_EQ(display, 0);
  EXPECT_EQ(debug_->Count("CD3DManager::SetImageBuffer() D3D Device wasn't created!"), 1u);
  intptr_t text = 0;
  const LOGFONTA font = Font();
  EXPECT_FALSE(manager_->SetOverlayText(&text, "x", &font));
  EXPECT_EQ(debug_->Count("CD3DManager::SetOverlayText() D3D Device wasn't created!"), 1u);
  EXPECT_FALSE(manager_->Fill(0, 1, 2, 3));
  EXPECT_EQ(debug_->Count("CD3DManager::Fill() D3D Device wasn't created!"), 1u);

  ASSERT_TRUE(CreateDevice());
  debug_->Clear();
  // Ids 10 and -1, a null rect and a zero width make four invalid-args messages and no display.
  for (int id : {10, -1}) {
    display = 77;
    EXPECT_FALSE(manager_->SetImageBuffer(&display, kW, kH, id, &rect));
    EXPECT_EQ(display, 0);
  }
  EXPECT_FALSE(manager_->SetImageBuffer(&display, kW, kH, 0, nullptr));
  EXPECT_FALSE(manager_->SetImageBuffer(&display, 0, kH, 0, &rect));
  EXPECT_EQ(debug_->Count("CD3DManager::SetImageBuffer() invalid args!"), 4u);
  EXPECT_EQ(impl()->DisplayCount(), 0u);
  EXPECT_FALSE(manager_->SetOverlayText(&text, nullptr, &font));
  EXPECT_FALSE(manager_->SetOverlayText(&text, "x", nullptr));
  EXPECT_EQ(debug_->Count("CD3DManager::SetOverlayText() invalid args!"), 2u);
  // An empty text cannot be rendered: no object is left.
  EXPECT_FALSE(manager_->SetOverlayText(&text, "", &font));
  EXPECT_EQ(text, 0);
  EXPECT_EQ(impl()->OverlayTextCount(), 0u);
}

TEST_F(D3dManager, UnknownHandlesAreRefused) {
  ASSERT_TRUE(CreateDevice());
  const intptr_t display = MakeDisplay();
  intptr_t text = 0;
  const LOGFONTA font = Font();
  ASSERT_TRUE(manager_->SetOverlayText(&text, "hello", &font));
  // A value never handed out; text handles passed to image calls, and the reverse, must be refused
  // as well.
  const intptr_t bogus = display + 8;
  uint8_t plane[kW * kH] = {};
  RECT rect = {0, 0, 10, 10};
  int w = 0, h = 0;
  EXPECT_FALSE(manager_->ReleaseImageBuffer(bogus));
  EXPECT_FALSE(manager_->ReleaseImageBuffer(text));
  EXPECT_FALSE(manager_->ReleaseOverlayText(display));
  EXPECT_FALSE(manager_->Fill(bogus, 0, 0, 0));
  EXPECT_FALSE(manager_->UpdateImage(bogus, plane));
  EXPECT_FALSE(manager_->UpdateImageYUV(text, plane, plane, plane));
  EXPECT_FALSE(manager_->DrawImage(bogus, 2, nullptr));
  EXPECT_FALSE(manager_->GetOverlayTextWH(display, &w, &h));
  EXPECT_TRUE(manager_->DrawOverlayText(display, 0xE0FFFFFF, &rect));  // ignored
  EXPECT_EQ(impl()->DisplayCount(), 1u);
  EXPECT_EQ(impl()->OverlayTextCount(), 1u);

  EXPECT_TRUE(manager_->ReleaseImageBuffer(display));
  // A released handle is forgotten, so a second release fails.
  EXPECT_FALSE(manager_->ReleaseImageBuffer(display));
  EXPECT_TRUE(manager_->ReleaseOverlayText(text));
  EXPECT_FALSE(manager_->ReleaseOverlayText(text));
  EXPECT_FALSE(manager_->UpdateImageYUV(display, plane, plane, plane));

  int not_a_manager = 0;
  ReleaseD3DManager(reinterpret_cast<ID3DVRInterface*>(&not_a_manager));  // nothing happens
  ReleaseD3DManager(nullptr);
}

TEST_F(D3dManager, OverlayTextSizeIsTheMeasuredText) {
  ASSERT_TRUE(CreateDevice());
  const LOGFONTA font = Font();
  const std::string long_text(300, 'W');
  // A 300-character text is cut to 255 before it is measured, so its size must equal the GDI
  // extent of those 255 characters in the same font.
  for (const std::string& text : {std::string("Camera 1"), long_text}) {
    intptr_t id = 0;
    ASSERT_TRUE(manager_->SetOverlayText(&id, text.c_str(), &font));
    int w = 0, h = 0;
    ASSERT_TRUE(manager_->GetOverlayTextWH(id, &w, &h));
    // Texts longer than the field are cut to 255 characters.
    const std::string kept = text.substr(0, 255);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT f = CreateFontIndirectA(&font);
    HGDIOBJ old = SelectObject(dc, f);
    SIZE extent = {0, 0};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, kept.c_str(), static_cast<int>(kept.size()), &extent));
    // The old font is selected back before the new one and the DC are deleted.
    SelectObject(dc, old);
    DeleteObject(f);
    DeleteDC(dc);
    EXPECT_EQ(w, extent.cx);
    EXPECT_EQ(h, extent.cy);
  }
}

TEST_F(D3dManager, NoPixelShader2MakesNoDisplay) {
  // The device is still made, but a display needs pixel shader 2.0, so the handle is zeroed and
  // nothing is kept.
  zrd3d::test::SetCapsOverride([](D3DCAPS9& caps) { caps.PixelShaderVersion = D3DPS_VERSION(1, 4); });
  ASSERT_TRUE(CreateDevice());
  intptr_t display = 5;
  RECT rect = {0, 0, kW, kH};
  EXPECT_FALSE(manager_->SetImageBuffer(&display, kW, kH, 0, &rect));
  EXPECT_EQ(display, 0);
  EXPECT_EQ(impl()->DisplayCount(), 0u);
  EXPECT_EQ(debug_->Count("caps.PixelShaderVersion < 2.0 !\nhr=0"), 1u);
}

TEST_F(D3dManager, FillDrawsWhiteAndBlack) {
  ASSERT_TRUE(CreateDevice());
  const intptr_t display = MakeDisplay();
  // Each input colour paired with what the window must show within 6.
  const std::pair<d3dtest::Rgb, d3dtest::Rgb> cases[] = {
      {{255, 255, 255}, {255, 255, 255}}, {{0, 0, 0}, {0, 0, 0}}, {{255, 0, 0}, {255, 0, 0}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(FillFrame(display, c.first.r, c.first.g, c.first.b));
    const d3dtest::Rgb got = d3dtest::Split(window_->Pixel(kW / 2, kH / 2));
    EXPECT_TRUE(d3dtest::Near(got, c.second, 6)) << d3dtest::Show(got);
  }
}

TEST_F(D3dManager, LostDeviceIsResetAndEverythingRemade) {
  ASSERT_TRUE(CreateDevice());
  const intptr_t display = MakeDisplay();
  intptr_t text = 0;
  const LOGFONTA font = Font();
  ASSERT_TRUE(manager_->SetOverlayText(&text, "lost", &font));
  ASSERT_TRUE(FillFrame(display, 0, 0, 255));
  const unsigned live = zrd3d::test::LiveDefaultResources();

  // With 2 here, the Present after answers lost, two CheckDevice calls answer false and the third
  // resets and remakes.
  zrd3d::test::ForceDeviceLost(2);
  EXPECT_FALSE(FillFrame(display, 0, 0, 255));  // Present answers lost
  EXPECT_TRUE(impl()->IsDeviceLost());
  EXPECT_FALSE(manager_->CheckDevice());
  EXPECT_FALSE(manager_->CheckDevice());
  EXPECT_TRUE(manager_->CheckDevice());  // not reset yet: released, reset, re-made
  EXPECT_FALSE(impl()->IsDeviceLost());
  // Remade resources bring the live count back to what it was before the loss.
  EXPECT_EQ(zrd3d::test::LiveDefaultResources(), live);
  ASSERT_TRUE(FillFrame(display, 0, 255, 0));
  const d3dtest::Rgb got = d3dtest::Split(window_->Pixel(kW / 2, kH / 2));
  EXPECT_TRUE(d3dtest::Near(got, {0, 255, 0}, 6)) << d3dtest::Show(got);
  int w = 0, h = 0;
  // The overlay text handle still answers after the reset.
  EXPECT_TRUE(manager_->GetOverlayTextWH(text, &w, &h));
}

TEST_F(D3dManager, FailedResetIsRetried) {
  ASSERT_TRUE(CreateDevice());
  const intptr_t display = MakeDisplay();
  ASSERT_TRUE(FillFrame(display, 0, 0, 0));
  zrd3d::test::ForceDeviceLost(0);
  EXPECT_FALSE(FillFrame(display, 0, 0, 0));
  // A refused Reset makes that check fail; the next one resets and the display draws again.
  zrd3d::test::FailNextCall("Reset");
  EXPECT_FALSE(manager_->CheckDevice());
  EXPECT_TRUE(manager_->CheckDevice());
  EXPECT_TRUE(FillFrame(display, 255, 255, 255));
}

TEST_F(D3dManager, PresentFailuresReportedOncePer10Seconds) {
  ASSERT_TRUE(CreateDevice());
  const intptr_t display = MakeDisplay();
  // Well past the first 10 s of uptime, so the first failure is reported.
  const int64_t base = 1000000 - static_cast<int64_t>(GetTickCount());
  // Ticks run 1,000,000 + t for t = 0 to 25000 in steps of 100, 251 failures; only t = 0, 10000
  // and 20000 are reported, 3 in all, and a plain failure is not taken as a lost device.
  for (int t = 0; t <= 25000; t += 100) {
    zrwin::test::SetTickOffset(base + t);
    zrd3d::test::FailNextCall("Present");
    EXPECT_FALSE(FillFrame(display, 10, 20, 30));
  }
  EXPECT_EQ(debug_->Count("m_pDevice->Present FAILED!\nhr=80004005"), 3u);
  EXPECT_FALSE(impl()->IsDeviceLost());
}

}  // namespace

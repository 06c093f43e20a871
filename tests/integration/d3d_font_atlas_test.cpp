// Strings drawn from the glyph atlas: where pixels change, batching, line
// feeds, skipped characters, the caller's states, narrow adapters, lost devices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "d3d_test_util.h"
#include "media/d3d/d3d_manager.h"
#include "media/d3d/font_atlas_text.h"

namespace {

// Window and back buffer share this size, so a window pixel is a back-buffer pixel.
constexpr int kW = 320;
constexpr int kH = 96;
// Opaque white in ARGB; any glyph pixel drawn in it is non-black.
constexpr D3DCOLOR kWhite = 0xFFFFFFFF;

// A device of its own on a window of the back buffer's size, cleared to black.
class FontAtlas : public testing::Test {
protected:
  // Hooks are reset first so a failure or caps override left by another test cannot reach this
  // device. D3DFMT_UNKNOWN in windowed mode takes the desktop's format.
  void SetUp() override {
    ZR_REQUIRE_DISPLAY();
    zrd3d::test::ResetHooks();
    window_ = std::make_unique<zrd3d::test::TestWindow>(kW, kH);
    ASSERT_TRUE(window_->ok());
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kW;
    pp.BackBufferHeight = kH;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_->hwnd(),
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
  }
  // The atlas is destroyed before the device, and a Release count of 0 shows nothing else still
  // holds the device or the Direct3D object.
  void TearDown() override {
    atlas_.reset();
    if (device_) { EXPECT_EQ(device_->Release(), 0u); }
    if (d3d_) { EXPECT_EQ(d3d_->Release(), 0u); }
    zrd3d::test::ResetHooks();
  }
  // Replaces any earlier atlas; both the atlas texture and the draw resources must be made for a
  // true result.
  bool MakeAtlas(const char* face = "Arial", unsigned points = 12) {
    atlas_ = std::make_unique<FontAtlasText>(face, points);
    return SUCCEEDED(atlas_->BuildAtlas(device_)) && SUCCEEDED(atlas_->CreateDrawResources());
  }
  struct Placed {
    float x, y;
    std::string text;
  };
  // One frame with the strings on black; the window's pixels.
  std::vector<uint32_t> Frame(const std::vector<Placed>& strings) {
    // Each frame starts from opaque black, so any lit pixel was drawn by the strings of this
    // frame.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    for (const Placed& s : strings)
      EXPECT_EQ(atlas_->DrawString(s.x, s.y, kWhite, s.text.c_str()), S_OK);
    device_->EndScene();
    EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    return window_->Read();
  }

  std::unique_ptr<zrd3d::test::TestWindow> window_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<FontAtlasText> atlas_;
};

// Starts inverted so the first lit pixel sets all four edges; right staying at -1 means nothing
// was lit.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive; right < 0: empty
};

Box LitBox(const std::vector<uint32_t>& pixels) {
  Box box;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The mask drops the alpha byte, so a pixel counts as lit by its colour alone.
      if ((pixels[static_cast<size_t>(y) * kW + x] & 0xFFFFFF) == 0) continue;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

TEST_F(FontAtlas, PixelsChangeOnlyInsideTheStringsBox) {
  ASSERT_TRUE(MakeAtlas());
  EXPECT_EQ(LitBox(Frame({})).right, -1);
  const Box box = LitBox(Frame({{40, 30, "Hello"}}));
  ASSERT_GE(box.right, 0) << "nothing drawn";
  // Arial 12 pt bold at 96 dpi: 16 pixels high, "Hello" about 40 wide.
  EXPECT_GE(box.left, 40 - 2);
  EXPECT_GE(box.top, 30);
  EXPECT_LE(box.bottom, 30 + 22);
  EXPECT_GE(box.right - box.left, 25);
  EXPECT_LE(box.right, 40 + 60);
}

TEST_F(FontAtlas, LongStringsAreDrawnInBatchesOf50Characters) {
  ASSERT_TRUE(MakeAtlas());
  const struct {
    std::string text;
    unsigned draws;
  } cases[] = {{std::string(49, 'a'), 1},  {std::string(50, 'a'), 1},
               {std::string(51, 'a'), 2},  {std::string(60, 'a'), 2},
               {std::string(100, 'a'), 2}, {std::string(101, 'a'), 3},
               {std::string(60, ' ') + "a", 1}, {"   ", 0}, {"", 0}};
  for (const auto& c : cases) {
    // Counts are cleared per case so each expects only its own DrawPrimitive calls.
    zrd3d::test::ResetCallCounts();
    device_->BeginScene();
    EXPECT_EQ(atlas_->DrawString(0, 0, kWhite, c.text.c_str()), S_OK);
    device_->EndScene();
    EXPECT_EQ(zrd3d::test::CallCount("DrawPrimitive"), c.draws) << c.text.size() << " characters";
  }
}

TEST_F(FontAtlas, LineFeedReturnsToTheLineStartOneCellLower) {
  ASSERT_TRUE(MakeAtlas());
  const float line = atlas_->line_height();
  EXPECT_GE(line, 14.0f);
  EXPECT_LE(line, 40.0f);
  // A line feed must look exactly like drawing the rest at the same x, one line_height lower.
  EXPECT_EQ(Frame({{30, 4, "Ab\nCd"}}), Frame({{30, 4, "Ab"}, {30, 4 + line, "Cd"}}));
}

TEST_F(FontAtlas, CharactersOutside32To126DoNotMoveThePen) {
  ASSERT_TRUE(MakeAtlas());
  const std::vector<uint32_t> plain = Frame({{30, 20, "AB"}});
  // The literals are split so a following "B" is not read as part of a hex escape; each text must
  // draw exactly like "AB".
  for (const char* text : {"A\x01" "B", "A\x1f\x7f" "B", "A\x80\xff\xe9" "B", "\x7f" "AB\t"}) {
    EXPECT_EQ(Frame({{30, 20, text}}), plain) << "bytes of " << std::string(text).size();
  }
  // A space moves the pen without drawing.
  const Box spaced = LitBox(Frame({{30, 20, "A B"}}));
  // "A B" lights further right than "AB", so the space advanced the pen.
  EXPECT_GT(spaced.right, LitBox(plain).right);
}

TEST_F(FontAtlas, NullTextAndNoDeviceFail) {
  ASSERT_TRUE(MakeAtlas());
  EXPECT_EQ(atlas_->DrawString(0, 0, kWhite, nullptr), E_FAIL);
  // After the atlas releases its resources, drawing answers E_FAIL instead of touching the device.
  atlas_->Release();
  EXPECT_EQ(atlas_->DrawString(0, 0, kWhite, "x"), E_FAIL);
}

TEST_F(FontAtlas, TheCallersStatesHoldAfterwards) {
  ASSERT_TRUE(MakeAtlas());
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } states[] = {{D3DRS_ALPHABLENDENABLE, FALSE}, {D3DRS_ALPHATESTENABLE, FALSE},
                {D3DRS_CULLMODE, D3DCULL_NONE},   {D3DRS_ALPHAREF, 0},
                {D3DRS_SRCBLEND, D3DBLEND_ONE},   {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED}};
  // Values the caller chose before drawing; each must read back unchanged after DrawString.
  for (const auto& s : states) device_->SetRenderState(s.state, s.value);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device_->SetTexture(0, nullptr);

  device_->BeginScene();
  ASSERT_EQ(atlas_->DrawString(5, 5, kWhite, "states"), S_OK);
  device_->EndScene();

  for (const auto& s : states) {
    DWORD value = 12345;
    device_->GetRenderState(s.state, &value);
    EXPECT_EQ(value, s.value) << "render state " << s.state;
  }
  DWORD value = 0;
  device_->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_LINEAR));
  device_->GetSamplerState(0, D3DSAMP_MAGFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_LINEAR));
  device_->GetTextureStageState(0, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_SELECTARG1));
  device_->GetTextureStageState(1, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_MODULATE));
  // Preset to a non-null value so the check proves GetTexture wrote null; a returned texture
  // carries a reference, hence the Release.
  IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
  device_->GetTexture(0, &texture);
  EXPECT_EQ(texture, nullptr);
  if (texture) texture->Release();
}

TEST_F(FontAtlas, NarrowAdapterScalesTheAtlasNotTheStrings) {
  ASSERT_TRUE(MakeAtlas("Arial", 24));
  EXPECT_GT(atlas_->texture_width(), 64u);
  EXPECT_EQ(atlas_->text_scale(), 1.0f);
  const Box full = LitBox(Frame({{10, 10, "HHHHHH"}}));

  // Limiting textures to 64 wide forces a 64 by 64 atlas with a scale between 0 and 1.
  zrd3d::test::SetCapsOverride([](D3DCAPS9& caps) { caps.MaxTextureWidth = 64; });
  ASSERT_TRUE(MakeAtlas("Arial", 24));
  EXPECT_EQ(atlas_->texture_width(), 64u);
  EXPECT_EQ(atlas_->texture_height(), 64u);
  EXPECT_LT(atlas_->text_scale(), 1.0f);
  EXPECT_GT(atlas_->text_scale(), 0.0f);
  const Box scaled = LitBox(Frame({{10, 10, "HHHHHH"}}));
  const int full_width = full.right - full.left, scaled_width = scaled.right - scaled.left;
  // A font rasterised at a fraction of its size loses its faint edges to the
  // alpha test; drawn at the atlas's scale the string would be a third as wide.
  EXPECT_NEAR(scaled_width, full_width, full_width * 0.25)
      << "strings keep the unscaled size; scale " << atlas_->text_scale();
  // The string must still start within 4 pixels of where the unscaled one did.
  EXPECT_NEAR(scaled.left, full.left, 4);
  const int full_height = full.bottom - full.top, scaled_height = scaled.bottom - scaled.top;
  EXPECT_NEAR(scaled_height, full_height, full_height * 0.35);
}

TEST_F(FontAtlas, AnAtlasThatCannotShrinkEnoughFails) {
  // A 2-texel-wide limit leaves no atlas that can hold the glyphs.
  zrd3d::test::SetCapsOverride([](D3DCAPS9& caps) { caps.MaxTextureWidth = 2; });
  EXPECT_FALSE(MakeAtlas("Arial", 12));
}

TEST_F(FontAtlas, EachFailingStepFailsTheBuild) {
  // Each step's failure must fail the build, and after hooks are reset a build succeeds again.
  for (const char* call : {"CreateTexture", "LockRect", "CreateVertexBuffer", "GetDeviceCaps"}) {
    zrd3d::test::FailNextCall(call);
    EXPECT_FALSE(MakeAtlas()) << call;
    zrd3d::test::ResetHooks();
  }
  EXPECT_TRUE(MakeAtlas());
}

// Through the render manager: dynamic text and a lost device.
TEST(FontAtlasManager, DynamicTextSurvivesALostDevice) {
  ZR_REQUIRE_DISPLAY();
  zrd3d::test::ResetHooks();
  d3dtest::Debug();
  zrd3d::test::TestWindow window(kW, kH);
  ASSERT_TRUE(window.ok());
  struct Releaser {
    // The manager is freed through ReleaseD3DManager, not delete.
    void operator()(ID3DVRInterface* m) const { ReleaseD3DManager(m); }
  };
  std::unique_ptr<ID3DVRInterface, Releaser> manager(CreateD3DManager());
  ASSERT_TRUE(manager->Create(window.hwnd(), kW, kH, 2));
  // A null face is refused without harming a later request.
  EXPECT_FALSE(manager->SetDynamicText(nullptr, 12));
  ASSERT_TRUE(manager->SetDynamicText("Arial", 12));
  // A frame draws only when CheckDevice answers true and reports EndScene's result.
  auto frame = [&] {
    if (!manager->CheckDevice()) return false;
    EXPECT_TRUE(manager->BeginScene(1, 0xFF000000));
    EXPECT_TRUE(manager->DrawDynamicText(20, 20, kWhite, "lost and found"));
    return manager->EndScene();
  };
  ASSERT_TRUE(frame());
  const std::vector<uint32_t> before = window.Read();
  ASSERT_GE(LitBox(before).right, 0);
  const unsigned live = zrd3d::test::LiveDefaultResources();

  // The first frame after the loss fails; up to five more tries must draw it again with the same
  // live resources and identical pixels.
  zrd3d::test::ForceDeviceLost(0);
  EXPECT_FALSE(frame());
  bool drawn = false;
  for (int tries = 0; tries < 5 && !drawn; ++tries) drawn = frame();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(zrd3d::test::LiveDefaultResources(), live);
  EXPECT_EQ(window.Read(), before);

  // After the text is released, drawing it still answers true but nothing is lit.
  EXPECT_TRUE(manager->ReleaseDynamicText());
  ASSERT_TRUE(frame());
  EXPECT_EQ(LitBox(window.Read()).right, -1);
  zrd3d::test::ResetHooks();
}

}  // namespace

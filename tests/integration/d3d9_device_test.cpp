// The Direct3D layer on a real X window under Xvfb/Mesa: clear and present,
// an L8 texture through a pixel shader read back texel for texel, constant
// tables, lost devices and failure hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/d3d9/shader_blob.h"
#include "platform/d3d9/test_window.h"
#include "tests/support/needs.h"

namespace {

// Field order must match the order kFvf declares (screen position with rhw, diffuse colour, one 2D
// texture coordinate), because DrawPrimitive reads each vertex at a stride of sizeof(Vertex),
// seven 4-byte fields or 28 bytes.
struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  float u, v;
};
// XYZRHW marks the positions as already transformed, so x and y are window pixels and no world,
// view or projection state is needed.
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Each test gets a fresh 64x48 window, Direct3D object and device, and TearDown expects both
// Release calls to return 0, so a test must release every texture, shader, buffer, table and state
// block it creates before it ends.
class D3d9Device : public ::testing::Test {
protected:
  void SetUp() override {
    ZR_SKIP_MISSING_IF(!zrd3d::test::HaveDisplay()) << "no X display ($DISPLAY unset)";
    // Hooks are cleared before and after each test so a failure, caps override or padding set by
    // one test never reaches the next.
    zrd3d::test::ResetHooks();
    window_ = std::make_unique<zrd3d::test::TestWindow>(64, 48);
    ASSERT_TRUE(window_->ok());
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    // Zeroing first leaves every field not set below at 0; the struct is kept as a member so the
    // lost-device test can pass the same parameters to Reset.
    pp_ = {};
    pp_.BackBufferWidth = 64;
    pp_.BackBufferHeight = 48;
    pp_.BackBufferFormat = D3DFMT_UNKNOWN;
    pp_.BackBufferCount = 2;
    pp_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp_.Windowed = TRUE;
    pp_.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_->hwnd(),
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp_, &device_),
              D3D_OK);
  }
  // The device is released before the Direct3D object; a nonzero count here means some reference
  // taken during the test was never released.
  void TearDown() override {
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    zrd3d::test::ResetHooks();
  }
  // An ASSERT inside a helper returns only from the helper, so a caller that must stop on failure
  // wraps the call in ASSERT_NO_FATAL_FAILURE.
  void Present() { ASSERT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK); }
  // Draws the quad as a fan from a vertex buffer of its own.
  void DrawQuad(const Vertex (&quad)[4]) {
    // The caller sets the FVF, shaders and textures; this only fills, binds, draws and drops a
    // buffer of 4 vertices, 112 bytes.
    IDirect3DVertexBuffer9* vb = nullptr;
    // The FVF argument is 0 because the vertex format comes from SetFVF rather than from the
    // buffer.
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof quad, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb,
                                          nullptr),
              D3D_OK);
    void* p = nullptr;
    // Offset 0 and size 0 lock the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, quad, sizeof quad);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, vb, 0, sizeof(Vertex)), D3D_OK);
    // A fan of 2 triangles uses the 4 vertices as (0,1,2) and (0,2,3).
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    // Unbinding stream 0 before the release leaves the device with no hold on the buffer.
    device_->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
  }

  std::unique_ptr<zrd3d::test::TestWindow> window_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  D3DPRESENT_PARAMETERS pp_;
};

TEST_F(D3d9Device, ReportsTheCapsTheRendererNeeds) {
  D3DCAPS9 caps;
  ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_TRUE(caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES);
  EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  EXPECT_GE(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
  EXPECT_GE(caps.MaxTextureBlendStages, 4u);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_RENDERTARGET,
                                    D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F),
            D3D_OK);
  // The override edits the caps after they are filled, so the same adapter reports pixel shader
  // 1.4; TearDown's ResetHooks removes it.
  zrd3d::test::SetCapsOverride([](D3DCAPS9& c) { c.PixelShaderVersion = D3DPS_VERSION(1, 4); });
  ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(1, 4));
}

TEST_F(D3d9Device, ClearAndPresentReachTheWindow) {
  // D3DCOLOR_XRGB(200, 40, 10) is 0xFFC8280A; Pixel reads back the 24-bit 0xC8280A, and checking
  // both far corners shows the whole target was cleared.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 40, 10), 1.0f, 0),
            D3D_OK);
  Present();
  EXPECT_EQ(window_->Pixel(0, 0), 0xC8280Au);
  EXPECT_EQ(window_->Pixel(63, 47), 0xC8280Au);
}

// A 1:1 quad with the half-pixel offset maps texel (x, y) to pixel (x, y); L8
// samples as (L, L, L, 1); winding: the clockwise quad survives CCW culling.
TEST_F(D3d9Device, LuminanceTextureThroughShaderMapsTexelsExactly) {
  IDirect3DTexture9* tex = nullptr;
  // A dynamic texture in the default pool is lockable, here with D3DLOCK_DISCARD; a non-dynamic
  // one is not, as the failure-hook test shows.
  ASSERT_EQ(device_->CreateTexture(64, 48, 1, D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &tex,
                                   nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  // Rows are addressed through lr.Pitch, which may exceed the width; texel (63, 47) holds (189 +
  // 235) & 0xFF = 168.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      static_cast<uint8_t*>(lr.pBits)[y * lr.Pitch + x] = static_cast<uint8_t>((x * 3 + y * 5) & 0xFF);
  ASSERT_EQ(tex->UnlockRect(0), D3D_OK);

  // Built once for every run of the test; the sampler Lum sits in sampler register 2 and the
  // 3-element Gain array starts at float register 0, so each output channel is the luminance times
  // one Gain element.
  static const std::vector<DWORD> blob = zrd3d::MakePixelShaderBlob(
      D3DPS_VERSION(3, 0),
      {zrd3d::SamplerConstant("Lum", 2), zrd3d::FloatArrayConstant("Gain", 0, 3)},
      "void main() { float l = texture2D(Lum, zr_TexCoord[0].xy).r;\n"
      "  gl_FragColor = vec4(l * Gain(0), l * Gain(1), l * Gain(2), 1.0); }\n");
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(blob.data(), &ps), D3D_OK);
  ID3DXConstantTable* table = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(blob.data(), &table), D3D_OK);
  // A null parent looks names up at the top level; an unknown name yields a null handle, as the
  // "Nope" check shows.
  D3DXHANDLE lum = table->GetConstantByName(nullptr, "Lum");
  D3DXHANDLE gain = table->GetConstantByName(nullptr, "Gain");
  ASSERT_NE(lum, nullptr);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(table->GetConstantByName(nullptr, "Nope"), nullptr);
  D3DXCONSTANT_DESC desc;
  // count goes in as the room in desc and comes back as the number of descriptions written.
  UINT count = 1;
  ASSERT_EQ(table->GetConstantDesc(lum, &desc, &count), D3D_OK);
  EXPECT_EQ(desc.RegisterSet, D3DXRS_SAMPLER);
  EXPECT_EQ(desc.RegisterIndex, 2u);
  // Gains (1, 0, 0.5) make red equal the luminance, green 0 and blue half of it, which is what the
  // readback loop checks.
  const float g[3] = {1.0f, 0.0f, 0.5f};
  ASSERT_EQ(table->SetFloatArray(device_, gain, g, 3), D3D_OK);
  // Each float register holds 4 floats, so the three array elements land in regs[0], regs[4] and
  // regs[8] of the 12 read.
  float regs[12];
  ASSERT_EQ(device_->GetPixelShaderConstantF(0, regs, 3), D3D_OK);
  EXPECT_EQ(regs[0], 1.0f);
  EXPECT_EQ(regs[4], 0.0f);
  EXPECT_EQ(regs[8], 0.5f);

  // Pixel centres sit on integer coordinates, so edges at -0.5 and 63.5 cover pixels 0 to 63
  // exactly and pixel x samples texel x; with y pointing down, vertices 0, 1, 2, 3 run clockwise
  // on screen.
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                          {63.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                          {63.5f, 47.5f, 0, 1, 0xFFFFFFFF, 1, 1},
                          {-0.5f, 47.5f, 0, 1, 0xFFFFFFFF, 0, 1}};
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof quad, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                        D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
  std::memcpy(p, quad, sizeof quad);
  ASSERT_EQ(vb->Unlock(), D3D_OK);

  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  device_->SetFVF(kFvf);
  ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
  // The texture is bound at the sampler index the constant table reports (2), not at stage 0.
  ASSERT_EQ(device_->SetTexture(desc.RegisterIndex, tex), D3D_OK);
  ASSERT_EQ(device_->SetStreamSource(0, vb, 0, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  Present();

  std::vector<uint32_t> px = window_->Read();
  ASSERT_EQ(px.size(), 64u * 48u);
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // The readback check allows 1 step in red and blue for rounding; blue is integer half the
      // luminance (168 gives 84) and green must be exactly 0.
      const uint32_t l = (x * 3 + y * 5) & 0xFF;
      const uint32_t got = px[y * 64 + x];
      const int r = got >> 16, gg = (got >> 8) & 0xFF, b = got & 0xFF;
      if (std::abs(r - static_cast<int>(l)) > 1 || gg != 0 ||
          std::abs(b - static_cast<int>(l / 2)) > 1)
        ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  // A counter-clockwise quad is culled by the default CCW cull mode.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // Reversing to 0, 3, 2, 1 makes the same quad counter-clockwise; the shader is removed so fixed
  // function draws it, and the cleared black pixel reads 0 because Pixel drops alpha.
  const Vertex ccw[4] = {quad[0], quad[3], quad[2], quad[1]};
  device_->SetPixelShader(nullptr);
  ASSERT_NO_FATAL_FAILURE(DrawQuad(ccw));
  Present();
  EXPECT_EQ(window_->Pixel(10, 10), 0u);

  // The texture is unbound, then everything created here is released so TearDown's counts reach
  // zero.
  device_->SetTexture(2, nullptr);
  table->Release();
  ps->Release();
  vb->Release();
  tex->Release();
}

TEST_F(D3d9Device, FixedFunctionModulatesTextureByDiffuseWithBlend) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                   &tex, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Every texel is opaque white, so the colour and alpha of each fragment come from the diffuse
  // colour alone.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFFFFFFFF;
  tex->UnlockRect(0);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // Colour stage 0 is left at its defaults; alpha is texture alpha times diffuse alpha, 0xFF ×
  // 0x80 / 0xFF ≈ 0x80, and blending that over black gives about 0x80 in each channel.
  const D3DCOLOR half = 0x80FFFFFF;  // white at alpha 0x80 over black
  // Edges at 9.5 and 29.5 cover pixel centres 10 to 29, which the checks on (9, 9), (10, 10) and
  // (30, 30) pin down.
  const Vertex quad[4] = {{9.5f, 9.5f, 0, 1, half, 0, 0},
                          {29.5f, 9.5f, 0, 1, half, 1, 0},
                          {29.5f, 29.5f, 0, 1, half, 1, 1},
                          {9.5f, 29.5f, 0, 1, half, 0, 1}};
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device_->SetFVF(kFvf);
  device_->SetTexture(0, tex);
  ASSERT_NO_FATAL_FAILURE(DrawQuad(quad));
  Present();
  const uint32_t inside = window_->Pixel(15, 15);
  // The low byte is blue, expected near 0x80 within 2.
  EXPECT_NEAR(static_cast<int>(inside & 0xFF), 0x80, 2);
  EXPECT_EQ(window_->Pixel(9, 9), 0u);    // left of the quad
  EXPECT_NE(window_->Pixel(10, 10), 0u);  // first pixel of the quad
  EXPECT_EQ(window_->Pixel(30, 30), 0u);  // one past its right-bottom edge
  device_->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(D3d9Device, LostDeviceNeedsEveryDefaultResourceReleasedBeforeReset) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &tex,
                                   nullptr),
            D3D_OK);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(device_->CreateStateBlock(D3DSBT_ALL, &block), D3D_OK);
  // After the loss Present fails, TestCooperativeLevel answers DEVICELOST once and then
  // DEVICENOTRESET, and Reset is refused with INVALIDCALL while any default-pool resource or state
  // block is still alive.
  zrd3d::test::ForceDeviceLost(1);
  EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device_->Reset(&pp_), D3DERR_INVALIDCALL);  // texture and block still held
  tex->Release();
  block->Release();
  EXPECT_EQ(zrd3d::test::LiveDefaultResources(), 0u);
  // Reset succeeds only once LiveDefaultResources is 0, and it returns render states to their
  // defaults: D3DRS_LIGHTING reads TRUE again.
  ASSERT_EQ(device_->Reset(&pp_), D3D_OK);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  DWORD v = 0;
  device_->GetRenderState(D3DRS_LIGHTING, &v);
  EXPECT_EQ(v, static_cast<DWORD>(TRUE));  // states back to their defaults
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0),
            D3D_OK);
  Present();
  EXPECT_EQ(window_->Pixel(5, 5), 0x0000FFu);
}

TEST_F(D3d9Device, StateBlocksRecordAndRestore) {
  IDirect3DStateBlock9* block = nullptr;
  // Between BeginStateBlock and EndStateBlock the Set calls are only recorded: ALPHAREF still
  // reads its default 0 until Apply.
  ASSERT_EQ(device_->BeginStateBlock(), D3D_OK);
  device_->SetRenderState(D3DRS_ALPHAREF, 8);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  ASSERT_EQ(device_->EndStateBlock(&block), D3D_OK);
  DWORD v = 1;
  device_->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 0u);  // recording does not touch the device
  ASSERT_EQ(block->Apply(), D3D_OK);
  device_->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 8u);
  device_->SetRenderState(D3DRS_ALPHAREF, 3);
  // Capture refreshes the recorded states from the device (ALPHAREF becomes 3), so the later Apply
  // undoes the 99.
  ASSERT_EQ(block->Capture(), D3D_OK);
  device_->SetRenderState(D3DRS_ALPHAREF, 99);
  block->Apply();
  device_->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 3u);
  block->Release();
}

TEST_F(D3d9Device, FailNextCallHookFailsOnceAndCounts) {
  // The hook fails only the next call with that name and the given code, leaving the out pointer
  // null; the failed call still counts, so CallCount reports 2.
  zrd3d::test::FailNextCall("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &tex,
                                   nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(tex, nullptr);
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &tex,
                                   nullptr),
            D3D_OK);
  EXPECT_EQ(zrd3d::test::CallCount("CreateTexture"), 2u);
  // With a count of 2 the next two Present calls fail and the third succeeds.
  zrd3d::test::FailNextCall("Present", E_FAIL, 2);
  EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), E_FAIL);
  EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), E_FAIL);
  EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
  // A non-dynamic default-pool texture cannot be locked, as on real drivers.
  IDirect3DTexture9* fixed = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_L8, D3DPOOL_DEFAULT, &fixed, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(fixed->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  fixed->Release();
  tex->Release();
  // With no code given, Direct3DCreate9 returns null instead of an object.
  zrd3d::test::FailNextCall("Direct3DCreate9");
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
}

TEST_F(D3d9Device, PitchPaddingHookPadsLockedRows) {
  // Locked rows get 12 extra bytes, so a 10-texel L8 row reports a pitch of 10 + 12 = 22, and code
  // that steps by width instead of Pitch would go wrong.
  zrd3d::test::SetPitchPadding(12);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(10, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &tex,
                                   nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(lr.Pitch, 22);
  tex->UnlockRect(0);
  tex->Release();
}

// Outside the fixture, so it checks for a display itself; any version number other than
// D3D_SDK_VERSION, here 31, makes creation return null.
TEST(D3d9Create, RefusesWrongSdkVersion) {
  ZR_SKIP_MISSING_IF(!zrd3d::test::HaveDisplay()) << "no X display ($DISPLAY unset)";
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

}  // namespace

#pragma once
// The render manager: one Direct3D device for one window and everything drawn
// with it. One lock serialises every operation; handles given in are looked
// up in the manager's own lists before use.
#include <memory>
#include <mutex>
#include <vector>

#include "media/d3d/d3d_vr_interface.h"
#include "media/d3d/pixel_shader.h"

class CDisplay;
class OverlayText;
class FontAtlasText;

class CD3DManager final : public ID3DVRInterface {
public:
  // Present failures are reported at most once per this many milliseconds.
  static constexpr DWORD kPresentReportInterval = 10000;

  CD3DManager();
  ~CD3DManager();
  CD3DManager(const CD3DManager&) = delete;
  CD3DManager& operator=(const CD3DManager&) = delete;

  bool Create(HWND window, int width, int height, int back_buffers) override;
  bool SetImageBuffer(intptr_t* display, int width, int height, int id, const RECT* rect) override;
  bool ReleaseImageBuffer(intptr_t display) override;
  bool SetOverlayText(intptr_t* text_id, const char* text, const LOGFONTA* font) override;
  bool ReleaseOverlayText(intptr_t text_id) override;
  bool GetOverlayTextWH(intptr_t text_id, int* width, int* height) override;
  bool SetDynamicText(const char* face, unsigned int point_size) override;
  bool ReleaseDynamicText() override;
  bool Fill(intptr_t display, int red, int green, int blue) override;
  bool CheckDevice() override;
  bool UpdateImage(intptr_t display, const uint8_t* picture) override;
  bool UpdateImageYUV(intptr_t display, const uint8_t* y, const uint8_t* u,
                      const uint8_t* v) override;
  bool BeginScene(uint8_t clear, D3DCOLOR color) override;
  bool DrawImage(intptr_t display, int mode, const RECT* rect) override;
  bool DrawOverlayText(intptr_t text_id, D3DCOLOR color, const RECT* rect) override;
  bool DrawDynamicText(int x, int y, D3DCOLOR color, const char* text) override;
  bool EndScene() override;

  // For tests: what the manager holds.
  bool HasDevice() const;
  bool IsDeviceLost() const;
  size_t DisplayCount() const;
  size_t OverlayTextCount() const;

private:
  bool CreateDevice(HWND window, int width, int height, int back_buffers);
  // Displays, texts, atlas, shaders, device and Direct3D object.
  void ReleaseAll();
  void ReleaseDefaultPool();
  void RestoreDefaultPool();
  CDisplay* FindDisplay(intptr_t handle) const;
  OverlayText* FindText(intptr_t handle) const;

  mutable std::mutex lock_;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  D3DPRESENT_PARAMETERS present_params_ = {};
  CPixelShader* shaders_[kShaderCacheSize] = {};
  std::vector<std::unique_ptr<CDisplay>> displays_;
  std::vector<std::unique_ptr<OverlayText>> texts_;
  std::unique_ptr<FontAtlasText> atlas_;
  uint8_t device_lost_ = 0;
  DWORD last_present_report_ = 0;
};

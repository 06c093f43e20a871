#pragma once
// The Direct3D video renderer: each YUV 4:2:0 picture goes through a render
// manager (upload, draw, on-screen text, present) into the application's window.
#include <cstdint>
#include <mutex>

#include "media/d3d/d3d_vr_interface.h"
#include "media/render/video_render_base.h"

// Open results beyond those of the base.
constexpr int kD3dRenderDisabled = 0x12001;
constexpr int kD3dCreateFailed = -9;
constexpr int kD3dCapsFailed = -10;
constexpr int kD3dNoManager = 0x12021;
constexpr int kD3dDeviceFailed = 0x12022;

class CCliVideoRenderDirect3D : public CCliVideoRenderBase {
public:
  explicit CCliVideoRenderDirect3D(CCliPlayerBase* player);
  ~CCliVideoRenderDirect3D() override;

  bool Probe(intptr_t window) override;
  int Open(intptr_t window, int width, int height, int render_type, int option1,
           int option2) override;
  int Close() override;
  // 0 (no Y plane), -1 (not drawn), 0x12022 (no image buffer), or 1 when the
  // scene was presented and 0 when it was not.
  int Render(intptr_t reserved1, const RenderPicture* picture, intptr_t reserved2) override;
  int CapturePicture(const char* path) override;
  int Redraw() override;
  int SetOSD(const char* text, int mode, int x, int y) override;

  // For tests: the manager in use and where the on-screen text box is.
  ID3DVRInterface* manager() const { return manager_; }
  bool OsdBox(RECT* rect) const;

private:
  // With the OSD lock held.
  void CreateOsdText();
  void DrawOsdText(D3DCOLOR color);

  uint8_t enabled_ = 1;
  intptr_t window_ = 0;
  ID3DVRInterface* manager_ = nullptr;
  intptr_t image_id_ = 0;
  int image_width_ = 0;
  int image_height_ = 0;
  intptr_t text_id_ = 0;
  int text_width_ = 0;
  int text_height_ = 0;
  RECT text_rect_ = {0, 0, 0, 0};
  // Before the manager's own lock, never after.
  mutable std::mutex osd_lock_;
};

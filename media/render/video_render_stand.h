#pragma once
// The fallback video renderer (VIDEO_RENDER_DDRAW): each picture goes into an
// off-screen YUV surface (YV12, or NV12 where YV12 is refused) and is blitted
// to the primary surface clipped to the application's window, optionally
// keeping the picture's aspect ratio. It draws no on-screen text: SetOSD only
// stores the text.
#include <cstdint>

#include "media/render/video_render_base.h"
#include "platform/ddraw/ddraw.h"

// Open results.
constexpr int kStandDisabled = 0x12001;
constexpr int kStandCreateFailed = 0x12002;
constexpr int kStandCooperativeLevelFailed = 0x12003;
constexpr int kStandPrimaryFailed = 0x12004;
constexpr int kStandOffscreenFailed = 0x12005;
constexpr int kStandClipperFailed = 0x12006;
constexpr int kStandClipperWindowFailed = 0x12007;
constexpr int kStandSetClipperFailed = 0x12008;

class CCliVideoRenderStand : public CCliVideoRenderBase {
public:
  // A surface still drawing is tried again this often, this far apart, before
  // the picture is given up.
  static constexpr int kStillDrawingTries = 100;
  static constexpr int kStillDrawingPauseMs = 10;

  explicit CCliVideoRenderStand(CCliPlayerBase* player);
  ~CCliVideoRenderStand() override;

  // 0 or 0x12001 to 0x12008. Open again with the same window, size and render
  // type changes nothing; with anything else it closes first.
  int Open(intptr_t window, int width, int height, int render_type, int option1,
           int option2) override;
  int Close() override;
  // 0 drawn (or no picture), -1 not open or the surface could not be locked
  // or reopened, -2 the surface gave no memory when it was opened.
  int Render(intptr_t reserved1, const RenderPicture* picture, intptr_t reserved2) override;
  int Redraw() override;

  // Whether the off-screen surface is NV12 (YV12 was refused).
  bool IsNv12() const { return nv12_; }
  // The last keep-aspect destination, in client coordinates.
  RECT LastAspectRect() const { return aspect_rect_; }

private:
  int CreateObjects();
  // Locks the off-screen surface, waiting out a surface still drawing and
  // restoring a lost one; false when it cannot be locked.
  bool LockOffscreen(DDSURFACEDESC* desc);
  void NotePlanes(const DDSURFACEDESC& desc);
  void CopyPicture(const RenderPicture& picture);
  void Blit();
  RECT Destination(const RECT& client);

  bool enabled_ = true;
  bool opened_ = false;
  intptr_t window_ = 0;
  int width_ = 0, height_ = 0;
  IDirectDraw* direct_draw_ = nullptr;
  IDirectDrawSurface* primary_ = nullptr;
  IDirectDrawSurface* offscreen_ = nullptr;
  IDirectDrawClipper* clipper_ = nullptr;
  DDSURFACEDESC desc_{};
  bool nv12_ = false;
  bool has_memory_ = false;
  // Inside the locked surface. NV12: chroma_plane_ holds U, V pairs.
  uint8_t* y_plane_ = nullptr;
  uint8_t* chroma_plane_ = nullptr;  // NV12's pairs, or YV12's V plane
  uint8_t* u_plane_ = nullptr;       // YV12 only
  RECT aspect_rect_{};
};

/*
 * Renders YUV 4:2:0 pictures through DirectDraw. Open builds a DirectDraw object, a primary
 * surface clipped to the window and an off-screen YV12 (or NV12) surface, then clears that surface
 * and records where its planes start. Render reopens on a size change, locks the off-screen
 * surface, copies the picture's planes in, unlocks, serves a snapshot and blits to the window.
 * Blit maps the client area, letterboxed when option1_ is 1, to screen coordinates. Close releases
 * the DirectDraw objects and clears the plane pointers; Render and Redraw return -1 until Open
 * succeeds.
 */
#include "media/render/video_render_stand.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/x11window/window_paint.h"

namespace {

// Open and LockOffscreen share these flags: each lock waits for the surface and writes only.
constexpr DWORD kLockFlags = DDLOCK_WAIT | DDLOCK_WRITEONLY;

template <class T>
void ReleaseAndForget(T** object) {
  // Null pointers are skipped, so Close can run after a CreateObjects that stopped partway.
  if (*object) (*object)->Release();
  *object = nullptr;
}

void PauseForStillDrawing() {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(CCliVideoRenderStand::kStillDrawingPauseMs));
}

// DirectDraw requires dwSize to be set; everything else starts zeroed for the caller to fill.
DDSURFACEDESC Describe(DWORD flags, DWORD caps) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = flags;
  d.ddsCaps.dwCaps = caps;
  return d;
}

}  // namespace

CCliVideoRenderStand::CCliVideoRenderStand(CCliPlayerBase* player) : CCliVideoRenderBase(player) {}

CCliVideoRenderStand::~CCliVideoRenderStand() { Close(); }

int CCliVideoRenderStand::Open(intptr_t window, int width, int height, int render_type,
                               int option1, int option2) {
  if (!enabled_) return kStandDisabled;
  // The same window, size and render type keep the existing surfaces and return 0, even when
  // option1 or option2 differ; the new options are then not stored.
  if (opened_) {
    if (window == window_ && width == width_ && height == height_ && render_type == render_type_)
      return 0;
    Close();
  }
  width_ = width;
  window_ = window;
  height_ = height;
  render_type_ = render_type;
  option1_ = option1;
  option2_ = option2;
  // On any failure, Close releases whatever CreateObjects already made, so a failed Open leaves
  // the renderer closed.
  const int result = CreateObjects();
  if (result != 0) {
    Close();
    return result;
  }
  // Start from zeros, and note where the planes are.
  has_memory_ = false;
  DDSURFACEDESC locked = desc_;
  // If the lock fails or gives no memory, has_memory_ stays false but Open still returns 0; Render
  // then returns -2.
  if (offscreen_->Lock(nullptr, &locked, kLockFlags, nullptr) == DD_OK) {
    if (locked.lpSurface) {
      const size_t pitch = static_cast<size_t>(locked.lPitch);
      const size_t rows = static_cast<size_t>(height_);
      // pitch x height x 1.5, rounded up for an odd height.
      std::memset(locked.lpSurface, 0, (pitch * rows * 3 + 1) / 2);
      // Keeps the locked description, whose lPitch and lpSurface NotePlanes reads.
      desc_ = locked;
      NotePlanes(locked);
      has_memory_ = true;
    }
    offscreen_->Unlock(nullptr);
  }
  opened_ = true;
  SetOpened(width, height, render_type, option1, option2);
  return 0;
}

int CCliVideoRenderStand::CreateObjects() {
  if (DirectDrawCreate(nullptr, &direct_draw_, nullptr) != DD_OK) {
    direct_draw_ = nullptr;
    return kStandCreateFailed;
  }
  if (direct_draw_->SetCooperativeLevel(window_, DDSCL_NORMAL) != DD_OK)
    return kStandCooperativeLevelFailed;

  // Video memory is asked for first; if that is refused, the primary surface is created without
  // that cap.
  DDSURFACEDESC primary = Describe(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY);
  if (direct_draw_->CreateSurface(&primary, &primary_, nullptr) != DD_OK) {
    primary.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (direct_draw_->CreateSurface(&primary, &primary_, nullptr) != DD_OK) {
      primary_ = nullptr;
      return kStandPrimaryFailed;
    }
  }

  desc_ = Describe(DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT,
                   DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY);
  desc_.dwHeight = static_cast<DWORD>(height_);
  desc_.dwWidth = static_cast<DWORD>(width_);
  desc_.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  desc_.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
  desc_.ddpfPixelFormat.dwFourCC = FOURCC_YV12;
  desc_.ddpfPixelFormat.dwYUVBitCount = 8;
  nv12_ = false;
  // YV12 in video memory comes first; the fallback drops the video-memory cap and asks for NV12,
  // which changes how CopyPicture lays out chroma.
  if (direct_draw_->CreateSurface(&desc_, &offscreen_, nullptr) != DD_OK) {
    desc_.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc_.ddpfPixelFormat.dwFourCC = FOURCC_NV12;
    if (direct_draw_->CreateSurface(&desc_, &offscreen_, nullptr) != DD_OK) {
      offscreen_ = nullptr;
      return kStandOffscreenFailed;
    }
    nv12_ = true;
  }

  if (direct_draw_->CreateClipper(0, &clipper_, nullptr) != DD_OK) {
    clipper_ = nullptr;
    return kStandClipperFailed;
  }
  if (clipper_->SetHWnd(0, window_) != DD_OK) return kStandClipperWindowFailed;
  if (primary_->SetClipper(clipper_) != DD_OK) return kStandSetClipperFailed;
  return 0;
}

int CCliVideoRenderStand::Close() {
  if (direct_draw_) {
    ReleaseAndForget(&primary_);
    ReleaseAndForget(&offscreen_);
    ReleaseAndForget(&clipper_);
    ReleaseAndForget(&direct_draw_);
  }
  has_memory_ = false;
  y_plane_ = chroma_plane_ = u_plane_ = nullptr;
  opened_ = false;
  SetClosed();
  return 0;
}

void CCliVideoRenderStand::NotePlanes(const DDSURFACEDESC& desc) {
  // Luma takes pitch x height bytes. With pitch 1024 and height 480 that is 491520; YV12's V plane
  // starts there and U starts 122880 bytes later, while NV12 has one interleaved plane and no U
  // pointer.
  const size_t luma = static_cast<size_t>(desc.lPitch) * height_;
  y_plane_ = static_cast<uint8_t*>(desc.lpSurface);
  chroma_plane_ = y_plane_ + luma;
  u_plane_ = nv12_ ? nullptr : chroma_plane_ + luma / 4;
}

bool CCliVideoRenderStand::LockOffscreen(DDSURFACEDESC* desc) {
  *desc = desc_;
  HRESULT hr;
  // Locks up to kStillDrawingTries times with a pause between tries, so at most 99 pauses of 10 ms
  // before giving up.
  for (int tries = 1; (hr = offscreen_->Lock(nullptr, desc, kLockFlags, nullptr)) ==
                      DDERR_WASSTILLDRAWING;
       ++tries) {
    if (tries >= kStillDrawingTries) return false;
    PauseForStillDrawing();
  }
  // A lost surface is restored and locked once more; any failure of that second lock is final.
  if (hr == DDERR_SURFACELOST) {
    offscreen_->Restore();
    hr = offscreen_->Lock(nullptr, desc, kLockFlags, nullptr);
  }
  return hr == DD_OK;
}

int CCliVideoRenderStand::Render(intptr_t, const RenderPicture* picture, intptr_t) {
  if (!opened_) return -1;
  // A picture without its Y plane is no picture, as for the Direct3D renderer.
  if (!picture || !picture->y_plane) return 0;
  // A new picture size reopens with the stored window and options, which recreates every surface
  // at the new size.
  if (picture->width != width_ || picture->height != height_) {
    if (Open(window_, picture->width, picture->height, render_type_, option1_, option2_) != 0)
      return -1;
  }
  DDSURFACEDESC locked;
  if (!LockOffscreen(&locked)) return -1;
  // Without memory from Open, the plane pointers were never noted, so nothing is copied.
  if (!has_memory_) {
    offscreen_->Unlock(nullptr);
    return -2;
  }
  // The pointer and pitch can differ from lock to lock, so the planes are noted again from this
  // lock.
  desc_ = locked;
  NotePlanes(locked);
  // With option2_ non-zero the surface keeps its old content, but it is still blitted.
  if (option2_ == 0) CopyPicture(*picture);
  offscreen_->Unlock(nullptr);
  ServeSnapshot(*picture);
  Blit();
  return 0;
}

void CCliVideoRenderStand::CopyPicture(const RenderPicture& p) {
  const size_t pitch = static_cast<size_t>(desc_.lPitch);
  const size_t line = static_cast<size_t>(p.y_line_size);
  // Source chroma rows are half of y_line_size, as in Yuv420ToBgr24.
  const size_t chroma_line = line / 2;
  const size_t w = static_cast<size_t>(width_);
  for (int r = 0; r < p.height; ++r)
    std::memcpy(y_plane_ + r * pitch, p.y_plane + r * line, w);
  // A picture of one row, or one without both chroma planes, gets only its luma copied.
  if (p.height <= 1 || !p.u_plane || !p.v_plane) return;
  // An odd height drops the last chroma row: height 5 copies 2 rows.
  const int chroma_rows = p.height / 2;
  if (!nv12_) {
    for (int k = 0; k < chroma_rows; ++k) {
      // YV12 stores V before U, each at half the luma pitch: with pitch 1024, chroma row k starts
      // at k x 512.
      std::memcpy(chroma_plane_ + k * (pitch / 2), p.v_plane + k * chroma_line, w / 2);
      std::memcpy(u_plane_ + k * (pitch / 2), p.u_plane + k * chroma_line, w / 2);
    }
    return;
  }
  // NV12 chroma rows use the full pitch and interleave U then V: width 640 writes 320 pairs, 640
  // bytes per row.
  for (int k = 0; k < chroma_rows; ++k) {
    uint8_t* out = chroma_plane_ + k * pitch;
    const uint8_t* u = p.u_plane + k * chroma_line;
    const uint8_t* v = p.v_plane + k * chroma_line;
    for (size_t i = 0; i < w / 2; ++i) {
      out[2 * i] = u[i];
      out[2 * i + 1] = v[i];
    }
  }
}

RECT CCliVideoRenderStand::Destination(const RECT& client) {
  // Any option1_ other than 1 stretches to the whole client area and leaves aspect_rect_
  // unchanged.
  if (option1_ != 1) return client;
  const int64_t cw = client.right, ch = client.bottom;
  const int64_t w = width_, h = height_;
  RECT d{0, 0, client.right, client.bottom};
  // A client narrower than the picture gets bars above and below. For a client of 800x800 and a
  // picture of 640x480, nh = 480 x 800 / 640 = 600, top = 100 and bottom = 700; the 64-bit
  // products keep large sizes from overflowing.
  if (static_cast<double>(cw) / static_cast<double>(ch) <
      static_cast<double>(w) / static_cast<double>(h)) {
    const int64_t nh = h * cw / w;
    d.top = static_cast<LONG>((ch - nh) / 2);
    d.bottom = static_cast<LONG>(d.top + nh);
  } else {
    // Otherwise the bars go left and right: a client of 1000x480 and a picture of 640x480 give nw
    // = 640 and left = 180.
    const int64_t nw = w * ch / h;
    d.left = static_cast<LONG>((cw - nw) / 2);
    d.right = static_cast<LONG>(d.left + nw);
  }
  aspect_rect_ = d;
  return d;
}

void CCliVideoRenderStand::Blit() {
  RECT client;
  // A window with no area (or none at all) shows nothing.
  if (!GetClientRect(window_, &client) || client.right <= 0 || client.bottom <= 0) return;
  const RECT d = Destination(client);
  POINT top_left{d.left, d.top}, bottom_right{d.right, d.bottom};
  // Blt onto the primary surface takes screen coordinates, so both corners are converted.
  if (!ClientToScreen(window_, &top_left) || !ClientToScreen(window_, &bottom_right)) return;
  RECT dest{top_left.x, top_left.y, bottom_right.x, bottom_right.y};
  RECT src{0, 0, static_cast<LONG>(desc_.dwWidth), static_cast<LONG>(desc_.dwHeight)};
  for (int tries = 1;; ++tries) {
    const HRESULT hr = primary_->Blt(&dest, offscreen_, &src, DDBLT_WAIT, nullptr);
    // After a lost primary surface is restored, this picture is not blitted again.
    if (hr == DDERR_SURFACELOST) {
      primary_->Restore();
      return;
    }
    // Success and every other error end the loop; only a surface still drawing is retried, for up
    // to kStillDrawingTries calls.
    if (hr != DDERR_WASSTILLDRAWING || tries >= kStillDrawingTries) return;
    PauseForStillDrawing();
  }
}

int CCliVideoRenderStand::Redraw() {
  if (!opened_) return -1;
  // Shows the off-screen content as the last Render left it.
  Blit();
  return 0;
}

/*
 * Renders each YUV 4:2:0 picture through a render manager into the window. Open checks the
 * adapter's caps, then makes the manager and its device. Render reopens when the picture size
 * changes and keeps one image buffer sized to the Y line size and height. It then uploads the
 * picture, draws the image and the on-screen text, and presents. The OSD lock guards the manager
 * pointer and the text id, so SetOSD, OsdBox and Close never meet a half-released manager;
 * CreateOsdText expects that lock held.
 */
#include "media/d3d/video_render_d3d.h"

#include <cstring>

#include "media/d3d/d3d_caps_check.h"
#include "media/d3d/osd_place.h"

namespace {

// Render and Redraw draw the text in different colors.
constexpr D3DCOLOR kOsdColorRender = 0xE0FFFFFFu;
constexpr D3DCOLOR kOsdColorRedraw = 0xF0FFFFFFu;
constexpr int kImageIdYuv420 = 0;
constexpr int kModeTopDown = 2;

LOGFONTA OsdFont() {
  LOGFONTA font = {};
  font.lfHeight = 20;
  font.lfWidth = 10;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = ANTIALIASED_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH;
  std::strcpy(font.lfFaceName, "Arial");
  return font;
}

}  // namespace

CCliVideoRenderDirect3D::CCliVideoRenderDirect3D(CCliPlayerBase* player)
    : CCliVideoRenderBase(player) {}

CCliVideoRenderDirect3D::~CCliVideoRenderDirect3D() { Close(); }

bool CCliVideoRenderDirect3D::Probe(intptr_t window) { return CCliVideoRenderBase::Probe(window); }

int CCliVideoRenderDirect3D::CapturePicture(const char* path) {
  return CCliVideoRenderBase::CapturePicture(path);
}

int CCliVideoRenderDirect3D::Open(intptr_t window, int width, int height, int render_type,
                                  int option1, int option2) {
  if (!enabled_) return kD3dRenderDisabled;
  // Reopening first releases the old image, text and manager.
  if (manager_) Close();
  // This Direct3D object serves only the caps check; it is released before the manager makes its
  // own device.
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return kD3dCreateFailed;
  D3DCAPS9 caps = {};
  const bool usable = SUCCEEDED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps)) &&
                      CheckD3DCaps(d3d, caps);
  d3d->Release();
  if (!usable) return kD3dCapsFailed;
  ID3DVRInterface* manager = CreateD3DManager();
  if (!manager) return kD3dNoManager;
  {
    std::lock_guard<std::mutex> lock(osd_lock_);
    manager_ = manager;
  }
  // A failed Create keeps the manager; Close releases it.
  if (!manager->Create(window, width, height, 2)) return kD3dDeviceFailed;
  // Only a successful Create sets the window and the open state, so Render answers -1 after a
  // failed Open.
  window_ = window;
  SetOpened(width, height, render_type, option1, option2);
  return 0;
}

int CCliVideoRenderDirect3D::Close() {
  // Under the OSD lock throughout, so SetOSD never reaches a released manager.
  std::lock_guard<std::mutex> lock(osd_lock_);
  // The image and the text are released through the manager, so they go before it.
  if (image_id_ && manager_) manager_->ReleaseImageBuffer(image_id_);
  image_id_ = 0;
  image_width_ = image_height_ = 0;
  if (text_id_ && manager_) manager_->ReleaseOverlayText(text_id_);
  text_id_ = 0;
  if (manager_) ReleaseD3DManager(manager_);
  manager_ = nullptr;
  SetClosed();
  return 0;
}

void CCliVideoRenderDirect3D::CreateOsdText() {
  const OsdState osd = GetOSD();
  const LOGFONTA font = OsdFont();
  intptr_t id = 0;
  // On failure text_id_ stays 0, and Render tries again on its next picture while the text is not
  // empty.
  if (!manager_->SetOverlayText(&id, osd.text, &font)) {
    text_id_ = 0;
    return;
  }
  int w = 0, h = 0;
  if (!manager_->GetOverlayTextWH(id, &w, &h)) {
    // The text is released when its size is unknown, so no id is left behind.
    manager_->ReleaseOverlayText(id);
    text_id_ = 0;
    return;
  }
  text_id_ = id;
  text_width_ = w;
  text_height_ = h;
  // The text is placed against the renderer's picture size, not the window.
  text_rect_ = PlaceOsdText(osd.mode, osd.x, osd.y, w, h, GetWidth(), GetHeight());
}

void CCliVideoRenderDirect3D::DrawOsdText(D3DCOLOR color) {
  std::lock_guard<std::mutex> lock(osd_lock_);
  // An empty text is kept but not drawn.
  if (text_id_ && GetOSD().text[0] != '\0') {
    manager_->DrawOverlayText(text_id_, color, &text_rect_);
  }
}

int CCliVideoRenderDirect3D::Render(intptr_t, const RenderPicture* picture, intptr_t) {
  if (!IsOpened() || !picture || !manager_) return -1;
  if (!manager_->CheckDevice()) return -1;
  if (!picture->y_plane) return 0;
  // A new picture size reopens the device at that size, with the window and options copied before
  // Close.
  if (picture->width != GetWidth() || picture->height != GetHeight()) {
    const intptr_t window = window_;
    const int type = render_type_, option1 = option1_, option2 = option2_;
    Close();
    if (Open(window, picture->width, picture->height, type, option1, option2) != 0) return -1;
  }
  // For example, a 1920-wide picture with a 1984-byte Y line gets a 1984-wide buffer. The buffer
  // is rebuilt only when the line size or the height changes.
  if (!image_id_ || picture->y_line_size != image_width_ || picture->height != image_height_) {
    if (image_id_) manager_->ReleaseImageBuffer(image_id_);
    image_id_ = 0;
    // As wide as the Y line size: padding columns fall outside the back buffer.
    RECT rect = {0, 0, picture->y_line_size, picture->height};
    if (!manager_->SetImageBuffer(&image_id_, picture->y_line_size, picture->height,
                                  kImageIdYuv420, &rect)) {
      image_id_ = 0;
      return kD3dDeviceFailed;
    }
    image_width_ = picture->y_line_size;
    image_height_ = picture->height;
  }
  {
    std::lock_guard<std::mutex> lock(osd_lock_);
    // This creates text that was set before the manager existed, or whose creation failed.
    if (!text_id_ && GetOSD().text[0] != '\0') CreateOsdText();
  }
  manager_->UpdateImageYUV(image_id_, picture->y_plane, picture->u_plane, picture->v_plane);
  manager_->BeginScene(0, 0);
  manager_->DrawImage(image_id_, kModeTopDown, nullptr);
  DrawOsdText(kOsdColorRender);
  // The snapshot is served after the present, from the same picture.
  const int presented = manager_->EndScene() ? 1 : 0;
  ServeSnapshot(*picture);
  return presented;
}

int CCliVideoRenderDirect3D::Redraw() {
  // Draws the last uploaded image again, without a new upload.
  if (!IsOpened() || !manager_ || !manager_->CheckDevice()) return -1;
  manager_->BeginScene(0, 0);
  manager_->DrawImage(image_id_, kModeTopDown, nullptr);
  DrawOsdText(kOsdColorRedraw);
  manager_->EndScene();
  return 0;
}

int CCliVideoRenderDirect3D::SetOSD(const char* text, int mode, int x, int y) {
  std::lock_guard<std::mutex> lock(osd_lock_);
  CCliVideoRenderBase::SetOSD(text, mode, x, y);
  // The text is recreated only when one already exists; otherwise Render creates it on its next
  // picture.
  if (manager_ && text_id_ && GetOSD().text[0] != '\0') {
    manager_->ReleaseOverlayText(text_id_);
    text_id_ = 0;
    CreateOsdText();
  }
  return 0;
}

bool CCliVideoRenderDirect3D::OsdBox(RECT* rect) const {
  std::lock_guard<std::mutex> lock(osd_lock_);
  if (!text_id_) return false;
  *rect = text_rect_;
  return true;
}

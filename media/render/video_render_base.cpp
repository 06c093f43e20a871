/*
 * Holds the state all renderers share. The constructor ties events to the player pointer and takes
 * a callback singleton reference and the snapshot work buffer. CapturePicture queues paths only
 * while SetOpened is in effect, and each Render drains one path through ServeSnapshot. The
 * destructor reports any paths left as failed. The OSD text is kept under its own lock and copied
 * out whole.
 */
#include "media/render/video_render_base.h"

#include <cstring>
#include <new>

#include "sdk/dispatch/client_callback.h"

CCliVideoRenderBase::CCliVideoRenderBase(CCliPlayerBase* player)
    : player_(player),
      event_handle_(reinterpret_cast<ZRHandle>(player)),
      callback_(CSingleton<CClientCallback>::GetInstance()),
      work_buffer_(new (std::nothrow) uint8_t[kWorkBufferSize]) {}

CCliVideoRenderBase::~CCliVideoRenderBase() {
  // Requests still queued will never meet a picture: each is reported failed.
  std::string path;
  while (snapshots_.PopFront(&path)) ReportSnapshot(ZR_EV_SNAPSHOT_FAILED, path.c_str());
  // GetInstance took a reference even when it could not make the instance.
  CSingleton<CClientCallback>::ReleaseInstance();
}

bool CCliVideoRenderBase::Probe(intptr_t window) {
  // A trial open with fixed arguments; Close runs whether or not it succeeded.
  const bool ok = Open(window, 100, 100, 100, 1, 0) == 0;
  Close();
  return ok;
}

int CCliVideoRenderBase::CapturePicture(const char* path) {
  if (!path || !opened_.load()) return -1;
  snapshots_.Push(path);
  return 0;
}

int CCliVideoRenderBase::SetOSD(const char* text, int mode, int x, int y) {
  std::lock_guard<std::mutex> lock(osd_lock_);
  std::memset(osd_.text, 0, sizeof osd_.text);
  // At most 255 bytes are copied into the zeroed array, so the text always ends in a terminator;
  // null text clears it.
  if (text) std::memcpy(osd_.text, text, strnlen(text, kOsdTextSize - 1));
  osd_.mode = mode;
  osd_.x = x;
  osd_.y = y;
  return 0;
}

CCliVideoRenderBase::OsdState CCliVideoRenderBase::GetOSD() const {
  std::lock_guard<std::mutex> lock(osd_lock_);
  return osd_;
}

void CCliVideoRenderBase::SetOpened(int width, int height, int render_type, int option1,
                                    int option2) {
  width_.store(width);
  height_.store(height);
  render_type_ = render_type;
  option1_ = option1;
  option2_ = option2;
  // Stored last, so a thread that sees opened_ true also sees the new size.
  opened_.store(true);
}

void CCliVideoRenderBase::SetClosed() { opened_.store(false); }

void CCliVideoRenderBase::ReportSnapshot(int event, const char* path) {
  if (callback_) {
    // Status is 0 only for the written event, and a null path is sent as an empty string. Without
    // a callback instance nothing is sent.
    callback_->NotifyString(event_handle_.load(), event,
                            event == ZR_EV_SNAPSHOT_WRITTEN ? 0 : -1, path ? path : "");
  }
}

void CCliVideoRenderBase::ServeSnapshot(const RenderPicture& picture) {
  std::string path;
  // One path per drawn picture: with three queued, three Render calls serve them in order.
  if (!snapshots_.PopFront(&path)) return;
  SaveSnapshot(picture.width, picture.height, picture.y_line_size, picture.y_plane,
               picture.u_plane, picture.v_plane, path.c_str());
}

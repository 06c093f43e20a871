// The video thread: pulls pictures, makes and opens the renderer on the
// first one, paces the pictures by their timestamps and hands them on. Without
// a renderer (none could be made or opened) it goes on pulling and drops the
// pictures, so that the session's rings drain and a recording goes on. It also
// reports a recording that ended on a failed write.
#include <string>

#include "media/player/cli_player_stand.h"
#include "media/render/video_render_base.h"
#include "sdk/rtsp/codec.h"

namespace {
// The period at which the video thread looks for a picture when none came.
constexpr DWORD kIdleSleepMs = 100;
}  // namespace

DWORD CCliPlayerStand::VideoThreadProc() {
  bool no_renderer = false;
  // The stop is the only wake-up of these sleeps; counted from here, a stop
  // that came before a sleep still ends it.
  const uint64_t started = stop_wake_.Count();
  while (run_video_.load()) {
    play_session* session = GetSession();
    if (!session) {
      calls_.wait_ms(&stop_wake_, started, kIdleSleepMs);
      continue;
    }
    VideoFrameInfo frame{};
    const int pulled = calls_.get_video_frame(session, &frame);
    // A recording's writes happen in the pulls (video and sound): one that
    // failed is told here, on the player's own thread, through the queue.
    std::string failed_path;
    if (calls_.take_record_failure(session, &failed_path))
      Notify(ZR_EV_RECORD_FAILED, -1, failed_path.c_str());
    if (pulled != 0) {
      calls_.wait_ms(&stop_wake_, started, kIdleSleepMs);
      continue;
    }
    DrawPicture(frame, started, &no_renderer);
  }
  return 0;
}

void CCliPlayerStand::DrawPicture(const VideoFrameInfo& frame, uint64_t started, bool* no_renderer) {
  // Only this thread publishes or drops the renderer.
  std::shared_ptr<CCliVideoRenderBase> render = VideoRender();
  if (opened_.load() == 0 && !*no_renderer) {
    CCliVideoRenderBase* made = calls_.create_video_render(this, render_type_);
    if (!made) {
      Notify(ZR_EV_RENDER_OPEN_FAILED, -1, "-1");
      *no_renderer = true;
      return;
    }
    made->SetEventHandle(Handle());
    auto release = calls_.release_video_render;
    render.reset(made, [release](CCliVideoRenderBase* r) { release(r); });
    const int code = render->Open(window_, frame.width, frame.height, render_type_,
                                  render_option1_.load(), render_option2_.load());
    if (code != 0) {
      render.reset();
      *no_renderer = true;
      Notify(ZR_EV_RENDER_OPEN_FAILED, -1, std::to_string(code).c_str());
    } else {
      std::lock_guard<std::mutex> lock(media_lock_);
      video_render_ = render;
    }
    Notify(ZR_EV_RENDER_OPENED, 0, "");
    opened_.store(1);
  }
  if (!render) return;

  const int wait = pacer_.Due(calls_.tick_count(), frame.pts_ms);
  CPicturePacer::Wait(
      wait, [this, started](uint32_t ms) { calls_.wait_ms(&stop_wake_, started, ms); },
      [this] { return run_video_.load() && opened_.load() != 0; });
  if (!run_video_.load()) return;

  RenderPicture picture{};
  picture.y_plane0 = frame.y;
  picture.y_plane = frame.y;
  picture.u_plane = frame.u;
  picture.v_plane = frame.v;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.y_line_size = frame.y_stride;
  picture.output_mode = frame.output_mode;
  render->Render(0, &picture, 0);
}

/*
 * Opens a client-manager play session for a url, waits for it to connect, then runs two threads.
 * One thread pulls decoded pictures, converts them to 32-bit RGB and stretches them into the
 * window; the other feeds audio blocks to the play's AudioOutput. Either loop ends when run_ is
 * cleared, the session is done, or its output fails. Each loop counts itself out, and the last one
 * reports an unrequested end through the ended callback. Stop clears run_, closes the audio output
 * and joins both threads, and only then releases the session and the forwarded port.
 */
#include "p2ptandu/video_play.h"

#include <chrono>
#include <vector>

#include "cloud/p2p/p2pnat.h"
#include "platform/gdi/draw.h"
#include "platform/w32lite/winuser.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"
#include "sdk/rtsp/codec.h"
#include "p2ptandu/library_state.h"
#include "p2ptandu/yuv_picture.h"

namespace p2ptandu {
namespace {

// Poll interval both for the connection wait and for empty frame reads.
constexpr int kIdleMs = 10;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::mutex g_manager_lock;
// Guarded by g_manager_lock, so concurrent first plays start the manager once and
// StopClientManager shuts it down once.
bool g_manager_started = false;

// The client manager the plays run on, made with the first play after Init.
void EnsureClientManager() {
  std::lock_guard<std::mutex> lock(g_manager_lock);
  if (g_manager_started) return;
  clientmgr_startup();
  // An existing default manager is reused; one is created only when none exists.
  if (!clientmgr_default()) clientmgr_create();
  g_manager_started = true;
}

// Draws one picture scaled to the client area. False once the window is gone.
bool Draw(HWND window, const std::vector<uint32_t>& rgb, int width, int height) {
  RECT client{};
  if (!GetClientRect(window, &client)) return false;
  HDC dc = GetDC(window);
  if (!dc) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // The picture's full size is stretched over the whole client area; for example, a 1920x1080
  // picture fills an 800x450 client.
  StretchDIBits(dc, 0, 0, client.right - client.left, client.bottom - client.top, 0, 0, width,
                height, rgb.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(window, dc);
  return true;
}

}  // namespace

void StopClientManager() {
  std::lock_guard<std::mutex> lock(g_manager_lock);
  if (!g_manager_started) return;
  clientmgr_shutdown();
  g_manager_started = false;
}

std::unique_ptr<VideoPlay> VideoPlay::Start(intptr_t window, const std::string& url,
                                            const std::string& peer_id, const std::string& user,
                                            const std::string& password, int open_ms,
                                            const std::function<bool()>& wanted,
                                            int forwarded_port, int* code,
                                            std::function<void()> ended) {
  EnsureClientManager();
  std::unique_ptr<VideoPlay> play(new VideoPlay);
  play->window_ = window;
  play->audio_out_ = std::make_unique<AudioOutput>(Lib().audio_opener);
  play->forwarded_port_ = forwarded_port;
  play->session_ = ONVIF_EASY_StartPlayUrl(url.c_str(), peer_id.c_str(), user.c_str(),
                                           password.c_str(), 0, 0, play.get());
  if (!play->session_ || play->session_->client <= 0) {
    *code = -2;
    return nullptr;  // the destructor frees what was made
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(open_ms);
  // Waits until the session connects or ends, open_ms passes, or wanted turns false.
  while (!play->session_->connected.load() && !play->session_->done.load() &&
         std::chrono::steady_clock::now() < end && wanted())
    Sleep(kIdleMs);
  if (!play->session_->connected.load()) {
    *code = !wanted() ? -4 : play->session_->done.load() ? -2 : -3;
    return nullptr;
  }
  VideoPlay* self = play.get();
  // Set before the threads start, so the loops read it without a lock.
  self->ended_ = std::move(ended);
  // Each loop counts itself out when it ends, however it ends; the last one
  // out tells of a stream that ended before anyone stopped the play.
  auto counted = [self](void (VideoPlay::*loop)()) {
    (self->*loop)();
    // ended runs only while run_ is still set and the session is done. A drawing loop that quit
    // because the window went leaves done false, so nothing is reported.
    if (--self->loops_running_ == 0 && self->run_ && self->session_->done.load() &&
        self->ended_)
      self->ended_();
  };
  // Set to 2 before either thread starts, so the first loop to end cannot bring the count to 0
  // early.
  play->loops_running_ = 2;
  play->draw_ = std::thread(counted, &VideoPlay::DrawLoop);
  play->audio_ = std::thread(counted, &VideoPlay::AudioLoop);
  *code = 0;
  return play;
}

VideoPlay::~VideoPlay() { Stop(); }

void VideoPlay::Stop() {
  // Cleared first so both loops leave at their next check, before the session they read is
  // stopped.
  run_ = false;
  // Ends the audio thread's next Play; a device still opening is left to the opener.
  if (audio_out_) audio_out_->Close();
  if (draw_.joinable()) draw_.join();
  if (audio_.joinable()) audio_.join();
  // The session is stopped only after both threads have joined, because both loops read session_.
  if (session_) {
    ONVIF_EASY_StopPlay(session_);
    session_ = nullptr;
  }
  // The forward closes after the session that streamed through it.
  if (forwarded_port_ > 0) {
    p2p_close_mapping(forwarded_port_);
    forwarded_port_ = 0;
  }
}

void VideoPlay::SetPaused(bool paused) {
  // Taking draw_mu_ makes a picture being drawn finish first; the next picture then sees the new
  // paused_.
  std::lock_guard<std::mutex> lock(draw_mu_);
  paused_ = paused;
}

bool VideoPlay::SetAudio(bool on) { return audio_out_->SetAudio(on); }

bool VideoPlay::AudioPlays() const { return audio_out_->Plays(); }

void VideoPlay::SetVolume(int volume) { audio_out_->SetVolume(volume); }

void VideoPlay::DrawLoop() {
  std::vector<uint32_t> rgb;
  zryuv::YuvToRgb32 converter;
  while (run_) {
    VideoFrameInfo picture{};
    // A nonzero result means no picture is ready. The loop idles kIdleMs unless the session is
    // done.
    if (ONVIF_EASY_GetVideoFrame(session_, &picture) != 0) {
      if (session_->done.load()) return;  // the camera went: the drawing ends
      Sleep(kIdleMs);
      continue;
    }
    if (!YuvToRgb32(converter, picture, &rgb)) continue;
    std::lock_guard<std::mutex> lock(draw_mu_);
    // A paused play still pulls and converts pictures and only skips drawing. A failed Draw,
    // meaning the window is gone, ends the loop.
    if (!paused_ && !Draw(static_cast<HWND>(window_), rgb, picture.width, picture.height)) return;
  }
}

void VideoPlay::AudioLoop() {
  while (run_) {
    // A session without audio ends this loop at once, and it still counts itself out.
    if (!ONVIF_EASY_HasAudio(session_)) return;
    AudioFrameInfo block{};
    if (ONVIF_EASY_GetAudioFrame(session_, &block) != 0) {
      if (session_->done.load()) return;
      Sleep(kIdleMs);
      continue;
    }
    // Play returning false ends the loop; after Stop closes the output, the next Play does so.
    if (!audio_out_->Play(block)) return;
  }
}

}  // namespace p2ptandu

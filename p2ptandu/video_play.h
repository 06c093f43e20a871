#pragma once
// One play of a camera stream drawn into a window: a play session of the
// client manager, a drawing thread that scales each decoded picture to the
// window's client area with GetDC, StretchDIBits and ReleaseDC, and an audio
// thread that feeds the play's sound output.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "p2ptandu/audio_output.h"

struct play_session;

namespace p2ptandu {

// Ends the client manager the plays started (and its threads), once no play
// runs; the next play starts it again.
void StopClientManager();

class VideoPlay {
 public:
  // Starts the session and waits (at most `open_ms`, and while `wanted`
  // answers true) until it plays. Null when it did not open; *code then says
  // why (negative). A forwarded port (0: none) that the url goes through is
  // closed with the play. `ended` (may be empty) runs once, on a thread of
  // the play, when the stream ends on its own (the camera went) before Stop.
  static std::unique_ptr<VideoPlay> Start(intptr_t window, const std::string& url,
                                          const std::string& peer_id, const std::string& user,
                                          const std::string& password, int open_ms,
                                          const std::function<bool()>& wanted,
                                          int forwarded_port, int* code,
                                          std::function<void()> ended = {});
  ~VideoPlay();
  VideoPlay(const VideoPlay&) = delete;
  VideoPlay& operator=(const VideoPlay&) = delete;

  // Returns once nothing draws into the window any more and the session is gone.
  void Stop();
  // A paused play keeps its session and draws nothing from the return on.
  void SetPaused(bool paused);
  // False when the play's sound device could not be opened.
  bool SetAudio(bool on);
  // True while the audio is on and its sound device can play.
  bool AudioPlays() const;
  // 0..100.
  void SetVolume(int volume);
  // How many of the drawing and audio loops still run (a test's view).
  int LoopsRunning() const { return loops_running_.load(); }

 private:
  VideoPlay() = default;
  void DrawLoop();
  void AudioLoop();

  intptr_t window_ = 0;
  play_session* session_ = nullptr;
  int forwarded_port_ = 0;
  std::atomic<bool> run_{true};
  std::atomic<int> loops_running_{0};
  std::mutex draw_mu_;  // held while a picture is drawn
  bool paused_ = false;
  std::unique_ptr<AudioOutput> audio_out_;
  std::function<void()> ended_;
  std::thread draw_, audio_;
};

}  // namespace p2ptandu

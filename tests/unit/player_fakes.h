#pragma once
// A stand-in world for driving a player's threads: a scripted play session,
// renderers that record what reaches them, and a clock that tests advance.
// One world is current at a time (the player's calls are plain functions).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_capturer_base.h"
#include "media/audio/audio_render_base.h"
#include "media/player/cli_player_stand.h"
#include "media/render/video_render_base.h"
#include "platform/win32/time.h"
#include "sdk/dispatch/client_callback.h"
#include "sdk/runtime/library_life.h"
#include "sdk/rtsp/codec.h"

namespace playertest {

struct Drawn {
  uint32_t tick;
  uint32_t pts;
};

struct ScriptedPicture {
  uint32_t arrive;  // the clock is at least this when the pull returns it
  uint32_t pts;
};

struct World;
inline World* current = nullptr;

struct World {
  std::mutex lock;
  std::condition_variable changed;
  bool real_time = false;
  uint32_t now = 1000;
  std::vector<uint32_t> sleeps;  // video-thread sleeps of the scripted clock
  std::deque<ScriptedPicture> pictures;
  std::vector<Drawn> drawn;
  int create_video = 0;          // renderers made
  bool refuse_video = false;     // CreateVideoRender yields none
  int open_code = 0;             // the renderer's Open answer
  int has_audio = 0;
  int audio_blocks = 0;          // PCM blocks still to deliver
  int audio_open_code = 0;
  int talk_frame_size = 640;
  int capturer_open_code = 0;
  std::vector<int> capturer_format;  // rate, bits, channels of the last Open
  std::vector<int> talk_sent;        // lengths of the blocks sent on the back channel
  int stop_play_calls = 0;
  std::string record_failure;  // the path of a recording whose write failed, told once
  int pulled = 0;  // pictures handed out; the scripted clock runs from the first
  int waits_since_pull = 0;  // the video thread's real-time waits since its last picture
  int audio_asked = 0;       // calls of has_audio
  int session_token = 0;  // the fake session's address
  uint8_t plane[64 * 64] = {};
  uint8_t pcm[320] = {};

  World() { current = this; }
  ~World() { current = nullptr; }

  void Changed() { changed.notify_all(); }
  bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(ms), done);
  }
  uint32_t Now() {
    if (real_time) return GetTickCount();
    std::lock_guard<std::mutex> hold(lock);
    return now;
  }
};

class FakeRender : public CCliVideoRenderBase {
public:
  explicit FakeRender(CCliPlayerBase* player) : CCliVideoRenderBase(player) {}
  int Open(intptr_t, int width, int height, int type, int o1, int o2) override {
    if (current->open_code) return current->open_code;
    SetOpened(width, height, type, o1, o2);
    return 0;
  }
  int Close() override {
    SetClosed();
    return 0;
  }
  int Render(intptr_t, const RenderPicture* picture, intptr_t) override {
    const uint32_t tick = current->Now();
    std::lock_guard<std::mutex> hold(current->lock);
    current->drawn.push_back({tick, static_cast<uint32_t>(picture->width)});
    current->Changed();
    return 0;
  }
  int Redraw() override { return 0; }
};

class FakeAudioRender : public CCliAudioRenderBase {
public:
  explicit FakeAudioRender(CCliPlayerBase* player) : CCliAudioRenderBase(player) {}
  int Open(intptr_t, int codec, int rate, int bits, int channels) override {
    codec_.store(codec);
    sample_rate_.store(rate);
    bits_per_sample_.store(bits);
    channels_.store(channels);
    opened_ = current->audio_open_code == 0;
    return current->audio_open_code;
  }
  int Close() override {
    opened_ = false;
    return 0;
  }
  int Write(intptr_t, const void*, int length, intptr_t) override {
    if (!opened_) return 0x12509;
    written.fetch_add(audio_on_.load() ? length : 0);
    return audio_on_.load() ? length : 0;
  }
  int SetAudioState(bool on) override {
    if (!opened_) return -1;
    audio_on_.store(on ? 1 : 0);
    return 0;
  }
  int SetVolume(int volume) override {
    volume_.store(volume);
    return opened_ ? 0 : -1;
  }
  static inline std::atomic<int> written{0};

private:
  std::atomic<bool> opened_{false};
};

class FakeCapturer : public CCliAudioCapturerBase {
public:
  int Open(int, int rate, int bits, int channels) override {
    std::lock_guard<std::mutex> hold(current->lock);
    current->capturer_format = {rate, bits, channels};
    return current->capturer_open_code;
  }
  int Close() override { return 0; }
};

// Real time, or the scripted clock: a sleep advances it at once (once the
// first picture was pulled) and is recorded.
inline void FakeSleep(DWORD ms) {
  if (current->real_time) {
    // The player's own pause, taken as asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(current->lock);
    if (current->pulled > 0) {
      current->now += ms;
      current->sleeps.push_back(ms);
    }
  }
  // Idle loops of the scripted clock must not spin: a pacing pause, not a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline PlayerCalls Calls() {
  PlayerCalls c = DefaultPlayerCalls();
  c.start_play_url = [](const char*, const char*, const char*, const char*, int, int,
                        void*) { return reinterpret_cast<play_session*>(&current->session_token); };
  c.begin_play = [](play_session*) {};
  // The scripted session wakes nobody: the audio thread finds new blocks at
  // its idle time-out.
  c.watch_audio = [](play_session*, WakeSignal*) {};
  c.stop_play = [](play_session*) {
    std::lock_guard<std::mutex> hold(current->lock);
    ++current->stop_play_calls;
  };
  c.get_video_frame = [](play_session*, VideoFrameInfo* out) {
    std::lock_guard<std::mutex> hold(current->lock);
    if (current->pictures.empty()) return -4;
    const ScriptedPicture p = current->pictures.front();
    current->pictures.pop_front();
    ++current->pulled;
    current->waits_since_pull = 0;
    if (!current->real_time && static_cast<int32_t>(p.arrive - current->now) > 0)
      current->now = p.arrive;
    *out = VideoFrameInfo{};
    out->pts_ms = p.pts;
    out->width = static_cast<int32_t>(p.pts);  // lets Render see which picture it got
    out->height = 16;
    out->y = out->u = out->v = current->plane;
    out->y_stride = 64;
    out->u_stride = out->v_stride = 32;
    return 0;
  };
  c.has_audio = [](play_session*) {
    std::lock_guard<std::mutex> hold(current->lock);
    ++current->audio_asked;
    current->Changed();
    return current->has_audio;
  };
  c.get_audio_frame = [](play_session*, AudioFrameInfo* out) {
    std::lock_guard<std::mutex> hold(current->lock);
    if (current->audio_blocks <= 0) return -4;
    --current->audio_blocks;
    current->Changed();
    *out = AudioFrameInfo{};
    out->sample_rate = 16000;
    out->bits_per_sample = 16;
    out->channels = 2;
    out->pcm = current->pcm;
    out->bytes = sizeof current->pcm;
    return 0;
  };
  c.take_record_failure = [](play_session*, std::string* path) {
    std::lock_guard<std::mutex> hold(current->lock);
    if (current->record_failure.empty()) return 0;
    *path = std::move(current->record_failure);
    current->record_failure.clear();
    return 1;
  };
  c.get_talk_frame_size = [](play_session*) { return current->talk_frame_size; };
  c.send_talk_audio = [](play_session*, const uint8_t*, int len) {
    std::lock_guard<std::mutex> hold(current->lock);
    current->talk_sent.push_back(len);
    return 0;
  };
  c.create_video_render = [](CCliPlayerBase* player, int) -> CCliVideoRenderBase* {
    std::lock_guard<std::mutex> hold(current->lock);
    if (current->refuse_video) return nullptr;
    ++current->create_video;
    return new FakeRender(player);
  };
  c.create_audio_render = [](CCliPlayerBase* player, int) -> CCliAudioRenderBase* {
    return new FakeAudioRender(player);
  };
  c.release_audio_render = [](CCliAudioRenderBase* r) {
    if (r) r->Close();
    delete r;
    return 0;
  };
  c.create_audio_capturer = [](const char*) -> CCliAudioCapturerBase* { return new FakeCapturer(); };
  c.release_audio_capturer = [](CCliAudioCapturerBase* c) {
    if (!c) return -1;
    c->Close();
    delete c;
    return 0;
  };
  c.tick_count = [] { return current->Now(); };
  c.sleep_ms = FakeSleep;
  // A stop still ends the player's sleeps at once in real time.
  c.wait_ms = [](WakeSignal* signal, uint64_t seen, DWORD ms) {
    if (current->real_time) {
      {
        std::lock_guard<std::mutex> hold(current->lock);
        ++current->waits_since_pull;
        current->Changed();
      }
      signal->WaitPast(seen, ms);
      return;
    }
    FakeSleep(ms);
  };
  return c;
}

// The events of the player events queue, in delivery order.
struct Events {
  struct Event {
    ZRHandle handle;
    int code;
    int status;
    std::string text;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> list;
  CClientCallback* queue = CSingleton<CClientCallback>::GetInstance();

  Events() {
    // The last event of a play an earlier test stopped may still be on its
    // way (it holds the queue until delivered): it is not this test's.
    WaitOwedDeliveries();
    queue->SetCallback(&Events::Callback, this);
  }
  ~Events() {
    queue->SetCallback(nullptr, nullptr);
    CSingleton<CClientCallback>::ReleaseInstance();
    // A stopped play's last event holds the queue until it is delivered, and
    // its callback may still run on this object: wait for it.
    WaitOwedDeliveries();
  }
  static void Callback(void* user, ZRHandle h, int code, int status, int, const void* data, int len) {
    auto* self = static_cast<Events*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    std::string text = data && len > 0 ? std::string(static_cast<const char*>(data), len - 1) : "";
    self->list.push_back({h, code, status, text});
    self->changed.notify_all();
  }
  bool WaitCount(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return list.size() >= n; });
  }
  bool WaitCode(int code, int ms = 5000) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const Event& e : list)
        if (e.code == code) return true;
      return false;
    });
  }
  std::vector<Event> Snapshot() {
    std::lock_guard<std::mutex> hold(lock);
    return list;
  }
};

}  // namespace playertest

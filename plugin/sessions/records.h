#pragma once
// The session record of a device and the work record of a camera. Both are
// shared between the maps and the threads working on them (std::shared_ptr):
// a record dropped from its map lives on until its last thread lets go.
// Members another thread polls are atomics; text members are written and read
// under the record's own text lock.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace npzr {

constexpr int kMaxChannels = 64;

// Copies text into a fixed member, cut to its size less the terminator.
template <size_t N>
void StoreText(char (&dst)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The text of a fixed member, up to its terminator or its size.
template <size_t N>
std::string TextOf(const char (&src)[N]) {
  return std::string(src, strnlen(src, N));
}

// One thread of a record. Its stop, join and start are one step under `mu`,
// which is never held together with a map lock.
struct ThreadSlot {
  ThreadSlot() = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  // The record goes when its last holder lets go, which may be the slot's own
  // thread: that one is let go, any other is waited for.
  ~ThreadSlot() { Join(); }
  // Waits for the thread, or lets it go when it is the caller itself (a
  // thread ending its own slot keeps its record through its own reference).
  void Join() {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
  std::mutex mu;  // held for a stop, join and start of the slot
  std::thread thread;
  std::atomic<int32_t> run{0};
};

// One port-mapped connection of a device.
struct DeviceConnection {
  std::atomic<int32_t> id{0};       // library connection id, 0 = none
  std::atomic<int32_t> state{0};    // 1 when up (login: the last status reported)
  std::atomic<int32_t> retried{0};  // 1 once a drop was answered by a reopen
};

// Device states.
enum DeviceState : int32_t {
  kDevAdded = 0,
  kDevKnown = 1,
  kDevRefused = 2,
  kDevOffline = 3,
  kDevOfflineRefused = 4,
};

constexpr int32_t kDevInfoPending = -100;

struct DevInfoP2P {
  mutable std::mutex text_mu;  // guards the char members below
  char key[240] = {};
  char user[120] = {};
  char password[120] = {};
  std::atomic<int32_t> dev_port{0};
  std::atomic<int32_t> web_port{0};
  char name[240] = {};
  char model[240] = {};
  char vendor[240] = {};
  std::atomic<int32_t> chl_count{0};
  std::atomic<int32_t> state{0};
  char chl_ids[kMaxChannels][120] = {};
  DeviceConnection web, login, media;
  std::atomic<int32_t> devinfo_result{0};
  std::atomic<int32_t> login_count{0};
  ThreadSlot slot;  // the device thread or the login thread
  std::atomic<int32_t> exit_connect{0};

  // The key never changes once the record is in a map.
  std::string Key() const {
    std::lock_guard<std::mutex> lock(text_mu);
    return TextOf(key);
  }
};

struct PlayTask {
  mutable std::mutex text_mu;  // guards the char members below
  std::atomic<int32_t> sn{0};
  char id[240] = {};
  std::atomic<int32_t> shared{0};
  char name[64] = {};
  std::atomic<int32_t> type{0};
  char devid[240] = {};
  std::atomic<int32_t> chlid{0};
  char dev_user[120] = {};
  char dev_pass[120] = {};
  std::atomic<int32_t> onvif_port{0};
  std::atomic<int32_t> state{0};
  char pic_sn[240] = {};
  std::atomic<int32_t> ptz{0};
  std::atomic<int32_t> stream{-1};
  ThreadSlot play;
  std::atomic<int32_t> pane{0};
  char rq_start[16] = {};
  char rq_end[16] = {};
  ThreadSlot rq;
  char rs_text[16] = {};
  ThreadSlot rs;
  ThreadSlot alarm;
  char pb_time[16] = {};
  std::atomic<int32_t> mode{0};

  std::string Id() const {
    std::lock_guard<std::mutex> lock(text_mu);
    return TextOf(id);
  }
};

// A camera id's field: events that name a camera send all of it.
constexpr int32_t kCameraIdSize = sizeof(PlayTask::id);

}  // namespace npzr

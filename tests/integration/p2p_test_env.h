#pragma once
// Helpers of the P2P tests: the simulators of tools/p2psim, their control
// port, bounded waits and a recorder of the session callbacks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/p2p/p2p.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait_until.h"

namespace p2ptest {

// True as soon as `done` is, at most `ms` milliseconds.
inline bool WaitFor(const std::function<bool()>& done, int ms) { return zrtest::WaitUntil(done, ms); }

// One JSON line to a simulator's control port on 127.0.0.1; its answer line.
inline std::string Control(int port, const std::string& json) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string line = json + "\n";
    if (send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(s);
  return answer;
}

// Lines of a simulator's JSON-lines log that contain every one of `parts`.
inline std::vector<std::string> LogLines(const std::string& path, const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

// A number field ("name": 12) of a JSON line, or -1.
inline long Field(const std::string& line, const std::string& name) {
  const size_t at = line.find("\"" + name + "\": ");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + name.size() + 4, nullptr, 10);
}

// A UDP socket bound to `address`, for datagrams from an outsider.
inline int OutsiderSocket(const char* address) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, address, &local.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline void SendTo(int s, const uint8_t* data, size_t length, const char* address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address, &to.sin_addr);
  sendto(s, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Records what the session layer calls back with.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> closes;  // slot, reason
  std::vector<std::vector<uint8_t>> messages;
  std::vector<int> message_streams;
  int refuse_next = 0;
  int refused = 0;

  static Recorder*& Current() {
    static Recorder* current = nullptr;
    return current;
  }
  // When set, the closed callback stops the whole service from the session's own thread.
  std::atomic<bool> stop_on_close{false};

  static void OnClosed(int slot, int reason) {
    Recorder* r = Current();
    {
      std::lock_guard<std::mutex> guard(r->lock);
      r->closes.emplace_back(slot, reason);
      r->changed.notify_all();
    }
    if (r->stop_on_close.load()) p2p_udp_stop();
  }
  static int OnMessage(int slot, int stream, int flag, const uint8_t* data, int length) {
    Recorder* r = Current();
    std::lock_guard<std::mutex> guard(r->lock);
    if (r->refuse_next > 0) {
      --r->refuse_next;
      ++r->refused;
      return -1;
    }
    r->messages.emplace_back(data, data + length);
    r->message_streams.push_back(stream);
    r->changed.notify_all();
    return 0;
  }
  p2p_session_callbacks Callbacks() {
    Current() = this;
    p2p_session_callbacks c;
    c.closed = &Recorder::OnClosed;
    c.message = &Recorder::OnMessage;
    return c;
  }
  size_t MessageCount() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
  // A copy of the closes reported so far (the callback thread adds to them).
  std::vector<std::pair<int, int>> Closes() {
    std::lock_guard<std::mutex> guard(lock);
    return closes;
  }
  // The latest close reported for the slot (slots are used again), or 0.
  int CloseReason(int slot) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto c = closes.rbegin(); c != closes.rend(); ++c)
      if (c->first == slot) return c->second;
    return 0;
  }
};

inline std::string TempLog(const char* name) {
  char path[128];
  std::snprintf(path, sizeof path, "/tmp/zr-p2p-%d-%s.jsonl", static_cast<int>(getpid()), name);
  std::remove(path);
  return path;
}

}  // namespace p2ptest

/*
 * Keeps the running plays in two maps under one mutex: live plays keyed by handle, device key and
 * channel, and record playbacks keyed by an increasing id. Add, Take and Find only move entries in
 * and out under the lock, leaving the stopping to callers. StopHandle is the exception: it removes
 * the matching entries under the lock and stops them on parallel threads once the lock is
 * released.
 */
#include "p2ptandu/plays.h"

#include <thread>

namespace p2ptandu {

std::shared_ptr<VideoPlay> Plays::AddLive(const Key& key, std::shared_ptr<VideoPlay> play) {
  std::lock_guard<std::mutex> lock(mu_);
  // operator[] creates an empty slot for a new key. After the swap, play holds the previous
  // occupant or null.
  std::shared_ptr<VideoPlay>& slot = live_[key];
  std::swap(slot, play);
  return play;
}

std::shared_ptr<VideoPlay> Plays::TakeLive(const Key& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = live_.find(key);
  if (it == live_.end()) return nullptr;
  auto play = std::move(it->second);
  live_.erase(it);
  return play;
}

std::shared_ptr<VideoPlay> Plays::FindLive(const Key& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = live_.find(key);
  return it == live_.end() ? nullptr : it->second;
}

int Plays::AddPlayback(Playback playback) {
  std::lock_guard<std::mutex> lock(mu_);
  // next_playback_ is read and bumped only under the lock, so two adds never share an id.
  const int id = next_playback_++;
  playbacks_[id] = std::move(playback);
  return id;
}

bool Plays::TakePlayback(int id, Playback* out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = playbacks_.find(id);
  if (it == playbacks_.end()) return false;
  *out = std::move(it->second);
  playbacks_.erase(it);
  return true;
}

bool Plays::FindPlayback(int id, Playback* out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = playbacks_.find(id);
  if (it == playbacks_.end()) return false;
  *out = it->second;
  return true;
}

void Plays::StopHandle(int handle, bool all) {
  std::vector<std::shared_ptr<VideoPlay>> stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = live_.begin(); it != live_.end();) {
      // With all set, the handle is ignored; the destructor calls this with handle 0.
      if (!all && std::get<0>(it->first) != handle) {
        ++it;
        continue;
      }
      stopped.push_back(std::move(it->second));
      it = live_.erase(it);
    }
    for (auto it = playbacks_.begin(); it != playbacks_.end();) {
      if (!all && it->second.handle != handle) {
        ++it;
        continue;
      }
      stopped.push_back(std::move(it->second.play));
      it = playbacks_.erase(it);
    }
  }
  // Side by side: each stop waits for its camera's answer.
  std::vector<std::thread> stopping;
  for (auto& play : stopped)
    if (play) stopping.emplace_back([play] { play->Stop(); });
  for (std::thread& t : stopping) t.join();
}

}  // namespace p2ptandu

#pragma once
// The plays drawing into windows: live plays by handle, device and channel,
// record playbacks by their id. Stopping takes a play out under the lock and
// stops it after releasing it.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "p2ptandu/video_play.h"

namespace p2ptandu {

struct Playback {
  int handle = 0;
  std::string key;
  int port = 0;          // the device's command port
  std::string token;
  std::string session;   // the device's playback session
  std::shared_ptr<VideoPlay> play;
};

class Plays {
 public:
  using Key = std::tuple<int, std::string, int>;  // handle, device key, channel

  ~Plays() { StopHandle(0, true); }
  // Adds a live play; a play it replaces is returned to be stopped.
  std::shared_ptr<VideoPlay> AddLive(const Key& key, std::shared_ptr<VideoPlay> play);
  std::shared_ptr<VideoPlay> TakeLive(const Key& key);
  std::shared_ptr<VideoPlay> FindLive(const Key& key);
  // A new playback id (never 0, not reused).
  int AddPlayback(Playback playback);
  bool TakePlayback(int id, Playback* out);
  bool FindPlayback(int id, Playback* out);
  // Stops every play of the handle (or of all handles), returning once they ended.
  void StopHandle(int handle, bool all = false);

 private:
  std::mutex mu_;
  std::map<Key, std::shared_ptr<VideoPlay>> live_;
  std::map<int, Playback> playbacks_;
  int next_playback_ = 1;
};

}  // namespace p2ptandu

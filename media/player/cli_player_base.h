#pragma once
// The player behind a play handle, as CClient drives it: started with a
// window, render type, URL and credentials; stopped and released by CClient
// only.
#include <cstdint>

#include "include/ZROnvif.h"
#include "media/render/render_factory.h"

struct play_session;

class CCliPlayerBase {
public:
  virtual ~CCliPlayerBase() = default;

  // Starts the player's threads for the play.
  virtual int StartPlay(intptr_t window, int render_type, const char* url, const char* peer_id,
                        const char* user, const char* password) = 0;
  // Queues 0x12100, joins the player's threads and releases what they hold.
  virtual void StopPlay() = 0;
  virtual void SetPlayParams(const int params[8]) = 0;
  // The fourth play parameter: the frame rate written into recordings.
  virtual int GetPlayParam(int index) const = 0;
  // The play session the stream thread created (null before it or after the end).
  virtual play_session* GetSession() = 0;

  virtual int SetOSD(const char* text, int mode, int x, int y) = 0;
  virtual void SetVolume(int volume) = 0;
  virtual int GetVolume() = 0;
  virtual void SetAudioState(bool on) = 0;
  virtual bool GetAudioState() = 0;
  virtual int StartTalk() = 0;
  virtual int StopTalk() = 0;
  virtual int CapturePicture(const char* path) = 0;
};

// A new player, or null when none can be made. The text names the device kind.
CCliPlayerBase* CreatePlayer(const char* device_kind);
// -1 for null, else 0.
int ReleasePlayer(CCliPlayerBase* player);

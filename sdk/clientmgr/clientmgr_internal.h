#pragma once
// Shared inside the client manager: the manager list, the scoped holds of the
// two registry locks (outer: the manager list, inner: a manager's RTSP list)
// and of a client's own lock.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sdk/clientmgr/clientmgr.h"

struct hashtab;
struct rtsp_client;

// The process-wide manager list (null before clientmgr_startup / after shutdown).
hashtab* clientmgr_list_table();

// Takes the manager list's lock and checks the manager: status 0, -2 or -1.
class ManagerHold {
public:
  explicit ManagerHold(clientmgr* manager);
  ~ManagerHold();
  ManagerHold(const ManagerHold&) = delete;
  ManagerHold& operator=(const ManagerHold&) = delete;
  int status() const { return status_; }

private:
  hashtab* list_ = nullptr;
  int status_ = -2;
};

// What the manager keeps for each registered client (the value filed under
// it in the RTSP list). The list locks are held only to find the client and
// count a call in; the call itself (a pull's decode, a recording write) runs
// under the client's own lock, so plays decode in parallel.
struct client_slot {
  rtsp_client* client = nullptr;
  std::mutex lock;                   // one call on the client at a time
  std::mutex state_lock;             // guards users and the idle wake-up
  std::condition_variable idle;
  int users = 0;                     // calls counted in and not yet ended
  bool closing = false;              // set with the removal from the list
};

// The client's own lock, the manager and the client checked under the list
// locks first: status 0, -2, -1 or -3 (also for a client being destroyed).
// The list locks are released before the client's lock is taken.
class ClientHold {
public:
  ClientHold(clientmgr* manager, rtsp_client* client);
  ~ClientHold();
  ClientHold(const ClientHold&) = delete;
  ClientHold& operator=(const ClientHold&) = delete;
  int status() const { return status_; }

private:
  client_slot* slot_ = nullptr;
  int status_ = -2;
};

// Under both list locks: the slot of a registered client that is not being
// destroyed, or null.
client_slot* clientmgr_find_slot(clientmgr* manager, rtsp_client* client);

// The recording steps the pulls take (the client's lock held by the caller).
// After a decode: writes the frame when recording (sizes the file from the
// decoder first); a failed write ends the recording.
void clientmgr_record_video(rtsp_client* client, const uint8_t* frame, int len);
void clientmgr_record_audio(rtsp_client* client, const uint8_t* pcm, int len);
// Closes a recording that is open (destroy and stop use it): the stop's answer
// (zronvif_cli_stop_record).
int clientmgr_record_close(rtsp_client* client);

// True for a frame a player can start from: an H.264 access unit with an IDR
// slice, an MPEG-4 frame with an intra VOP, every JPEG picture.
bool clientmgr_is_key_frame(int video_kind, const uint8_t* frame, int len);

#pragma once
// Shared inside the client manager: the manager list and the scoped holds of
// the two registry locks (outer: the manager list, inner: a manager's RTSP list).
#include <cstdint>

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

// Both locks, the manager and the client checked: status 0, -2, -1 or -3.
// Released in reverse order.
class ClientHold {
public:
  ClientHold(clientmgr* manager, rtsp_client* client);
  ~ClientHold();
  ClientHold(const ClientHold&) = delete;
  ClientHold& operator=(const ClientHold&) = delete;
  int status() const { return status_; }

private:
  ManagerHold manager_;
  hashtab* rtsp_list_ = nullptr;
  int status_ = -2;
};

// The recording steps the pulls take (both list locks held by the caller).
// After a decode: writes the frame when recording (sizes the file from the
// decoder first); a failed write ends the recording.
void clientmgr_record_video(rtsp_client* client, const uint8_t* frame, int len);
void clientmgr_record_audio(rtsp_client* client, const uint8_t* pcm, int len);
// Closes a recording that is open (destroy and stop use it). 0, or -1 when none.
int clientmgr_record_close(rtsp_client* client);

// True for a frame a player can start from: an H.264 access unit with an IDR
// slice, an MPEG-4 frame with an intra VOP, every JPEG picture.
bool clientmgr_is_key_frame(int video_kind, const uint8_t* frame, int len);

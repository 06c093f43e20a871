// Talk through the ONVIF audio backchannel, under the client's own lock.
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/rtsp/rtsp_client.h"

// A non-zero status from the hold is returned unchanged, and the RTSP call runs only while the
// hold is alive.
int clientmgr_talk_frame_size(clientmgr* manager, rtsp_client* client) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  return rtsp_talk_frame_size(client);
}

// The hold's error and the send's result share one return value, so the caller cannot tell which
// step failed.
int clientmgr_send_talk(clientmgr* manager, rtsp_client* client, const uint8_t* pcm, int len) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  return rtsp_send_backchannel(client, pcm, len);
}

// Callers test this result for exactly 1, so a failed hold reads as having no backchannel.
int clientmgr_backchannel_flag(clientmgr* manager, rtsp_client* client) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  return rtsp_backchannel_flag(client);
}

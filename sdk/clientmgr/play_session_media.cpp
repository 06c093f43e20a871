// What the player's threads call on a play session: pulls, audio state, talk
// and recording, each gated by the session's client and connected flag.
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/play_session.h"

namespace {

rtsp_client* connected_client(const play_session* s) {
  if (!s || s->client <= 0 || s->connected.load() != 1) return nullptr;
  return reinterpret_cast<rtsp_client*>(s->client);
}

rtsp_client* any_client(const play_session* s) {
  return reinterpret_cast<rtsp_client*>(s->client);
}

}  // namespace

int ONVIF_EASY_GetVideoFrame(play_session* s, VideoFrameInfo* out) {
  rtsp_client* client = connected_client(s);
  return client ? clientmgr_get_video_frame(s->manager, client, out) : -1;
}

int ONVIF_EASY_GetAudioFrame(play_session* s, AudioFrameInfo* out) {
  rtsp_client* client = connected_client(s);
  return client ? clientmgr_get_audio_frame(s->manager, client, out) : -1;
}

int ONVIF_EASY_HasAudio(play_session* s) {
  if (!s) return 0;
  rtsp_client* client = connected_client(s);
  if (!client) return 1;  // not known yet: the player keeps its audio path ready
  return clientmgr_has_audio(s->manager, client) != 0 ? 1 : 0;
}

int ONVIF_EASY_GetTalkFrameSize(play_session* s) {
  rtsp_client* client = connected_client(s);
  if (!client) return -1;
  if (clientmgr_backchannel_flag(s->manager, client) != 1) return -2;
  int size = clientmgr_talk_frame_size(s->manager, client);
  return size < 0 ? -1 : size;
}

int ONVIF_EASY_SendTalkAudio(play_session* s, const uint8_t* pcm, int len) {
  rtsp_client* client = connected_client(s);
  if (!client || clientmgr_backchannel_flag(s->manager, client) != 1) return -1;
  return clientmgr_send_talk(s->manager, client, pcm, len);
}

int ONVIF_EASY_StartRecord(play_session* s, int frame_rate, const char* path) {
  // Only a connected play: while it opens, the connect thread replaces the
  // media and decoders of each round, and a failed round must leave nothing
  // recording.
  rtsp_client* client = connected_client(s);
  if (!client) return -1;
  return clientmgr_start_record(s->manager, client, frame_rate, path);
}

int ONVIF_EASY_StopRecord(play_session* s) {
  if (!s) return -1;
  return zronvif_cli_stop_record(s->manager, any_client(s));
}

int ONVIF_EASY_IsRecording(play_session* s) {
  if (!s) return -1;
  return clientmgr_is_recording(s->manager, any_client(s));
}

int ONVIF_EASY_TakeRecordFailure(play_session* s, std::string* path) {
  if (!s || s->client <= 0) return 0;
  return clientmgr_take_record_failure(s->manager, any_client(s), path);
}

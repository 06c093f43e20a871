#pragma once
// The client manager: the registries of live RTSP clients (and P2P tunnels)
// that every play call goes through, so that a stale pointer is refused
// instead of followed. Codes: -2 no manager list, -1 manager not registered,
// -3 client not registered in the manager (or not a pointer above 0).
#include <cstdint>
#include <string>

#include "include/ZROnvif.h"

struct hashtab;
struct rtsp_client;
struct VideoFrameInfo;
struct AudioFrameInfo;

struct clientmgr {
  int type = 1;
  hashtab* tunnels = nullptr;   // tunnel channel -> its credential block
  hashtab* rtsp_list = nullptr; // rtsp_client -> itself
  int reserved = 0;
};

// At SDK start: the manager list and the codec registration.
void clientmgr_startup();
// A new registered manager; it becomes the log manager (the SDK's one).
clientmgr* clientmgr_create();
void clientmgr_free(clientmgr* manager);
// Frees every manager and the list; ends the codec layer.
void clientmgr_shutdown();
// The manager created last that is still registered (null when none).
clientmgr* clientmgr_default();
// A log line (dropped at 2048 characters or more) to the log sink.
void clientmgr_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where log lines go (the manager's event queue once it exists); null drops them.
using clientmgr_log_sink_fn = void (*)(clientmgr* manager, const char* line);
void clientmgr_set_log_sink(clientmgr_log_sink_fn sink);

// RTSP clients. create: the client, or -4 without URL, -3 when the client
// could not be made, -2/-1 as above (as a negative pointer value).
intptr_t clientmgr_create_rtsp(clientmgr* manager, const char* url, const char* peer_id,
                               const char* user, const char* password, int video_mode,
                               int audio_mode);
int clientmgr_start_rtsp(clientmgr* manager, rtsp_client* client);
int clientmgr_stop_rtsp(clientmgr* manager, rtsp_client* client);
int clientmgr_destroy_rtsp(clientmgr* manager, rtsp_client* client);
// Stop and destroy for the one owner of a client (its play session). A client
// whose manager was freed while it still ran (the library ended under its
// play) is in no list any more: it is stopped, torn down and freed directly,
// so that its receive thread and socket go with it. The registry's code.
int clientmgr_stop_owned_rtsp(clientmgr* manager, rtsp_client* client);
int clientmgr_destroy_owned_rtsp(clientmgr* manager, rtsp_client* client);
int clientmgr_has_audio(clientmgr* manager, rtsp_client* client);
int clientmgr_set_audio_enabled(clientmgr* manager, rtsp_client* client, int on);

// Pulls: 0, -5 no track, -6 no decoder, -4 nothing queued, -1 nothing decoded.
// A payload that decodes to more PCM than a frame holds is handed over in
// blocks of at most audio_frame_max_bytes (whole samples) by successive pulls.
int clientmgr_get_video_frame(clientmgr* manager, rtsp_client* client, VideoFrameInfo* out);
int clientmgr_get_audio_frame(clientmgr* manager, rtsp_client* client, AudioFrameInfo* out);

// Recording into an AVI file. start: 0, -3 already recording or empty path,
// -1 no file or no video to record, -4 the video codec has no AVI codec.
int clientmgr_start_record(clientmgr* manager, rtsp_client* client, int frame_rate, const char* path);
// 0 stopped with a finished file; ZR_RECORD_NOTHING_RECORDED stopped before
// anything was written (no file left); ZR_RECORD_ENDED_ON_FAILURE the file
// could not be finished, or the recording had ended on a failed write (told
// once); -1 not recording.
int zronvif_cli_stop_record(clientmgr* manager, rtsp_client* client);
// 1, with the file's path, once for each recording that ended on a failed
// write; else 0.
int clientmgr_take_record_failure(clientmgr* manager, rtsp_client* client, std::string* path);
// -1 while recording (or when the client is not registered), 0 when not.
int clientmgr_is_recording(clientmgr* manager, rtsp_client* client);

// Talk through the ONVIF audio backchannel.
int clientmgr_talk_frame_size(clientmgr* manager, rtsp_client* client);
int clientmgr_send_talk(clientmgr* manager, rtsp_client* client, const uint8_t* pcm, int len);
int clientmgr_backchannel_flag(clientmgr* manager, rtsp_client* client);

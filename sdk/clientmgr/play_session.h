#pragma once
// The play session's recording calls, as the export layer reaches them.
struct play_session;

// 0 when the recording started.
int ONVIF_EASY_StartRecord(play_session* session, int frame_rate, const char* path);
// 0 when a recording was stopped, negative when none ran or the session is gone.
int ONVIF_EASY_StopRecord(play_session* session);
// 0 while the session is known and writes no recording; otherwise non-zero.
int ONVIF_EASY_IsRecording(play_session* session);

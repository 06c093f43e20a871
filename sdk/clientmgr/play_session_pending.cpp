#include "sdk/clientmgr/play_session.h"

// Play sessions come with the client manager; until it is built no session is
// ever registered, so every call answers as for a session that is gone.
int ONVIF_EASY_StartRecord(play_session*, int, const char*) { return -1; }
int ONVIF_EASY_StopRecord(play_session*) { return -1; }
int ONVIF_EASY_IsRecording(play_session*) { return -1; }

/*
 * ZROnvif: IP-camera client library (ONVIF devices, RTSP live play, audio,
 * talk, recording, snapshots, cloud account and P2P access).
 *
 * Every result that needs the network arrives later through the callback
 * registered with ZRCliSetCallback; a call only says whether its request was
 * accepted. Handles are opaque: never dereference them.
 */
#ifndef ZRONVIF_H
#define ZRONVIF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZRONVIF_BUILD)
#define ZRONVIF_API __attribute__((visibility("default")))
#else
#define ZRONVIF_API
#endif

/* A device, P2P tunnel, play or search handle (0 when none). */
typedef intptr_t ZRHandle;

/*
 * The application's event callback: user context (as given to
 * ZRCliSetCallback), handle, event code, status, parameter, data (may be
 * null) and its length in bytes. The data is valid only during the call.
 * The callback may call any export, including ZRCliStopPlay of the play
 * that raised the event.
 */
typedef void (*ZRCliCallback)(void* user, ZRHandle handle, int event, int status, int param,
                              const void* data, int length);
/* The device-search callback has the same form. */
typedef ZRCliCallback ZRCliSearchCallback;

/* Stream parameters of one stream of a device (ZRCliGetStreamParams). */
typedef struct ZRCliStreamParams {
  int32_t reserved;      /* left as the caller set it */
  int32_t width;
  int32_t height;
  int32_t frame_rate;    /* frame-rate limit */
  int32_t video_codec;
  int32_t audio_encoding;
  int32_t audio_sample_rate; /* Hz */
  int32_t audio_bitrate;
  int32_t audio_channels;
} ZRCliStreamParams;

/* Event codes. */
enum {
  ZR_EV_GET_SERVICES = 1001,
  ZR_EV_GET_SERVICE_CAPABILITIES = 1002,
  ZR_EV_GET_CAPABILITIES = 1003,
  ZR_EV_GET_VIDEO_SOURCES = 10301,
  ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS = 10501,
  ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS = 10502,
  ZR_EV_GET_AUDIO_SOURCES = 10601,
  ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS = 10701,
  ZR_EV_PTZ_GET_NODES = 20101,
  ZR_EV_PTZ_GET_CONFIGURATIONS = 20201,
  ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS = 20203,
  ZR_EV_GET_PROFILES = 10202,
  ZR_EV_GET_STREAM_URI = 11501,          /* data "%d|%d|%s": channel, stream, URI */
  ZR_EV_PTZ_CONTINUOUS_MOVE = 20303,
  ZR_EV_PTZ_STOP = 20304,
  ZR_EV_HTTP_BAD_REQUEST = 50001,        /* an operation was refused with HTTP 400 */
  ZR_EV_DEVICE_REACHABLE = 60000,
  ZR_EV_DEVICE_UNREACHABLE = 60001,
  ZR_EV_PROFILES_READ = 80000,
  ZR_EV_CONFIG_COMPLETE = 80001,         /* every stream address is known */
  ZR_EV_P2P_TUNNEL = 256,                /* status 1: tunnel connected */
  CB_RES_STARTPLAY = 0x30000,            /* status 0 ok, -1 failed */
  ZR_EV_RENDER_OPEN_FAILED = 0x12005,
  ZR_EV_SNAPSHOT_WRITTEN = 0x12007,      /* data: the path */
  ZR_EV_AUDIO_BUFFER_FAILED = 0x12009,
  ZR_EV_RENDER_OPENED = 0x12010,
  ZR_EV_SNAPSHOT_FAILED = 0x12011,       /* data: the path */
  ZR_EV_PLAY_STOPPING = 0x12100,
  ZR_EV_DEVICE_INFO = 0x10000018,
  ZR_EV_BIND_USER = 0x1000001c,
  ZR_EV_SEARCH_FOUND = 500001,           /* search callback: data is the device's JSON text */
  ZR_EV_SEARCH_DONE = 500002
};

/*
 * Cloud command results arrive with the command's own code and handle 0.
 * Status: 0 done, -1 the request failed on the way, -2 the request could not
 * be built (a credential the cloud key cannot carry, an upload text that is
 * not JSON) and was not sent, otherwise the server's HTTP status. The
 * parameter is 0 except for ZR_CLOUD_GET_REGVERIFY_TYPE.
 */
enum {
  ZR_CLOUD_LOGIN = 0x10000001,              /* the service addresses are known (status 0) */
  ZR_CLOUD_GET_DEV_LIST = 0x10000002,       /* data: the device list (JSON) */
  ZR_CLOUD_LIST_SERIAL = 0x10000003,        /* the list-change poll failed (never on success) */
  ZR_CLOUD_GET_CAM_LIST = 0x10000004,       /* data: the camera list (JSON) */
  ZR_CLOUD_USER_CHECK = 0x1000000d,
  ZR_CLOUD_MODIFY_PASS = 0x1000000e,
  ZR_CLOUD_GET_PIC_VCODE = 0x10000010,      /* data: the server's reply */
  ZR_CLOUD_VCODE_CHECK = 0x10000011,
  ZR_CLOUD_GET_REGVERIFY_TYPE = 0x10000012, /* parameter: the type, -1 when none given */
  ZR_CLOUD_USER_REGIST = 0x10000015,
  ZR_CLOUD_RESET_PASS_BY_EMAIL = 0x10000016,
  ZR_CLOUD_SEARCH_LOCAL_DEVICE = 0x10000017,  /* status 2 per answer; data: its text */
  ZR_CLOUD_BIND_USER_BROADCAST = 0x10000019,  /* status: the device's answer; data: device id */
  ZR_CLOUD_WEB_LOGIN = 0x1000001a,          /* data: the camera list (JSON) */
  ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION = 0x1000001b, /* data: the reply (JSON) */
  ZR_CLOUD_GET_CAM_LIST_SP = 0x1000001d,    /* data: the camera list (JSON) */
  ZR_CLOUD_UPDATE_CAM_LIST = 0x1000001e,
  ZR_CLOUD_GET_DEVICE_LIST_SP = 0x10000020, /* data: the device list (JSON) */
  ZR_CLOUD_UPDATE_DEVICE_LIST = 0x10000021,
  ZR_CLOUD_SYNC_SP = 0x10000022  /* status: 1 device list changed + 2 camera list changed */
};

/*
 * Results of handle checks, where an export's comment names them: -99 when
 * the handle is 0, -1 when it is not a play handle the library gave and has
 * not yet stopped. An export without a result does nothing for a 0 handle.
 */
enum { ZR_ERR_NULL_HANDLE = -99, ZR_ERR_UNKNOWN_HANDLE = -1 };

/* Library. */
/* Starts the layers; nothing when started already. */
ZRONVIF_API void ZRCliInit(void);
/* Stops the layers (plays still running are stopped first); nothing unless
 * started. */
ZRONVIF_API void ZRCliUnInit(void);
/* 0. Every event of the library, except the search's, reaches this callback
 * from then on; the plays' media events (0x12xxx) reach the callback that was
 * set when the latest play was started. Tunnel events (256) need a call
 * after ZRCliInit. */
ZRONVIF_API int ZRCliSetCallback(ZRCliCallback callback, void* user);

/* Devices, discovery and PTZ. */
/* The device handle, 0 on failure. An empty peer id: an ONVIF device whose
 * configuration starts at once; else a device reached through a P2P tunnel. */
ZRONVIF_API ZRHandle ZRCliCreateDevConnect(const char* peer_id, const char* host, int port,
                                           const char* user, const char* password);
ZRONVIF_API void ZRCliReleaseDevConnect(ZRHandle device);
/* Restarts the configuration sequence at GetServices. */
ZRONVIF_API void ZRCliGetDevConfig(ZRHandle device);
/* The number of video sources; -99 for 0; -1 when the device is not live. */
ZRONVIF_API int ZRCliGetVideoSourceCount(ZRHandle device);
/* The number of streams of the source; -99 for 0; 0 when the device is not
 * live; -1 for a source out of range. */
ZRONVIF_API int ZRCliGetVideoStreamCount(ZRHandle device, int source);
/* 0 (fields the device does not report are -1, the video codec 0); -99
 * for 0. */
ZRONVIF_API int ZRCliGetStreamParams(ZRHandle device, int source, int stream,
                                     ZRCliStreamParams* params);
/* The search's handle, 0 while a search runs (that one goes on). Answers
 * arrive through the search callback (500001, then 500002). */
ZRONVIF_API ZRHandle ZRCliSearchDevice(ZRCliSearchCallback callback, void* user);
/* 1 when the device has a PTZ service, else 0; 0 for 0. */
ZRONVIF_API int ZRCLiIsPTZSurpport(ZRHandle device, int unused1, int unused2);
/* Command 0 stop, 1/2 tilt up/down, 3/4 pan right/left, 5/6 zoom in/out at
 * speed 0..100. 0 when the device answered; -99 for 0; -1 for an unknown
 * device or a failed request; 205 when the device has no PTZ (or none for
 * the channel); a device behind a P2P tunnel whose device command is
 * pending takes it as a device command: 501 once written, else the
 * command's failure code. */
ZRONVIF_API int ZRCLiPTZCtrl(ZRHandle device, int channel, int stream, int command, int speed);

/* Cloud account and lists: each posts its commands and returns (the logout
 * acts at once); results arrive as events under each command's own code
 * (ZR_CLOUD_*). */
ZRONVIF_API void ZRCCloudLogin(const char* server_url, const char* user, const char* password,
                               const char* app_key, const char* app_secret);
ZRONVIF_API void ZRCCloudWebLogin(const char* server_url, const char* user, const char* password,
                                  const char* app_key, const char* app_secret);
ZRONVIF_API void ZRCCloudWebLoginSp(const char* server_url, const char* user, const char* password,
                                    const char* app_key, const char* app_secret);
ZRONVIF_API void ZRCCloudLoginOut(void);
ZRONVIF_API void ZRCCloudGetPicVcode(void);
ZRONVIF_API void ZRCCloudVcodeCheck(const char* vcode);
ZRONVIF_API void ZRCCloudGetRegverifyType(int unused);
ZRONVIF_API void ZRCCloudUserCheck(const char* user);
ZRONVIF_API void ZRCCloudUserRegist(const char* user, const char* password, const char* vcode,
                                    const char* nick, const char* email, const char* mobile);
ZRONVIF_API void ZRCCloudUserResetPassByEmail(const char* user, const char* vcode);
ZRONVIF_API void ZRCCloudUserModifyPass(const char* user, const char* old_password,
                                        const char* new_password);
ZRONVIF_API void ZRCSearchLocalDevice_P2P_ONVIF(void);
ZRONVIF_API void ZRCCloudBindUserBroadcast(const char* device_id, const char* device_name,
                                           const char* device_user, const char* device_password);
ZRONVIF_API void ZRCGetDeviceAccoutWithSession(const char* session_id, const char* access_url);
ZRONVIF_API void ZRCCloudUpdateDeviceList(const char* device_list);
ZRONVIF_API void ZRCCloudUpdateCamList(const char* camera_list);
ZRONVIF_API void ZRCCloudSyncSp(void);
ZRONVIF_API void ZRCCloudGetDeviceListSp(void);
ZRONVIF_API void ZRCCloudGetCamListSp(void);

/* P2P devices. */
/* The tunnel handle of the new device, 0 on failure. Port 0: the device's
 * command port through the peer; else host and port on the peer's side. */
ZRONVIF_API ZRHandle ZRCCreateDeviceP2P(const char* peer_id, const char* host, int port,
                                        const char* user, const char* password);
/* Stops the device's command, closes its tunnel and frees it: 0 (also for 0
 * and an unknown handle). */
ZRONVIF_API int ZRCRealseDeviceP2P(ZRHandle tunnel);
/* Starts the bind request (result: event ZR_EV_BIND_USER): 0; -99 for 0; -1
 * for an unknown device, a request that runs already or a device name over
 * 241 characters. */
ZRONVIF_API int ZRCCloudStartBindUserDirect(ZRHandle tunnel, const char* device_name);
/* As ZRCRealseDeviceP2P, without a result. */
ZRONVIF_API void ZRCCloudStopBindUserDirect(ZRHandle tunnel);
/* Starts the device-information request (result: event ZR_EV_DEVICE_INFO):
 * 0; -1 for 0, an unknown device or a request that runs already. */
ZRONVIF_API int ZRCStartGetDeviceInfo(ZRHandle tunnel);
/* As ZRCRealseDeviceP2P: 0. */
ZRONVIF_API int ZRCStopGetDeviceInfo(ZRHandle tunnel);

/*
 * Text encryption (AES-256 under a key derived from the key text, base64).
 * ZRCAesEncrypt takes a plain text of at most 111 bytes (longer: -1, nothing
 * written) and writes a base64 text and its NUL to out: give it 173 bytes.
 * ZRCAesDecrypt writes up to 128 bytes to out and adds no terminator of its
 * own (the encrypting side's zero padding ends the text): give it 129 bytes
 * cleared to zero. Both return 0, -1 for a null argument.
 */
ZRONVIF_API int ZRCAesEncrypt(const char* plain, char* out, const char* key);
ZRONVIF_API int ZRCAesDecrypt(const char* cipher, char* out, const char* key);

/*
 * Plays. The window is an X11 window id on the display named by $DISPLAY.
 * Every export below that takes a play handle and has a result answers -99
 * for 0 and -1 for a handle that is not a running play; those without a
 * result do nothing then.
 */
/* The play handle; 0 when the player cannot be made, or while the library
 * is not running (before ZRCliInit, from the start of ZRCliUnInit on): such a
 * call raises no event. Every play handle gets its result, event
 * CB_RES_STARTPLAY, once, from a library thread after this call returned:
 * status 0 connected, -1 it could not connect, also for a URL that cannot be
 * played (none, empty, not rtsp://, with user:password@ in it). A play
 * stopped before its result is not reported; a connected play whose camera's
 * connection ends later is told so once more, with -1. */
ZRONVIF_API ZRHandle ZRCliStartPlayUrl(const char* url, const char* peer_id, const char* user,
                                       const char* password, intptr_t window);
/* Stops the play and frees it; event ZR_EV_PLAY_STOPPING is its last.
 * Returns once the play has stopped, also when ZRCliUnInit runs meanwhile on
 * another thread or from this play's callback; nothing for a play that
 * ZRCliUnInit stopped already. */
ZRONVIF_API void ZRCliStopPlay(ZRHandle play);
/* Keeps the eight values; the fourth is the frame rate written into
 * recordings. */
ZRONVIF_API void ZRCliSetPlayParams(ZRHandle play, int p1, int p2, int p3, int frame_rate, int p5,
                                    int p6, int p7, int p8);
/* 0; -1 while the play has no video renderer yet. */
ZRONVIF_API int ZRCliPlayerSetOsd(ZRHandle play, const char* text, int mode, int x, int y);
/* 0. */
ZRONVIF_API int ZRCPlayerSetVolume(ZRHandle play, int volume);
/* The play's volume. */
ZRONVIF_API int ZRCPlayerGetVolume(ZRHandle play);
/* 0: audio on for state 1, off for any other value. */
ZRONVIF_API int ZRCPlayerSetAudioState(ZRHandle play, int state);
/* 1 while audio is on, else 0. */
ZRONVIF_API int ZRCPlayerGetAudioState(ZRHandle play);
/* 1 when the recording started, else 0. */
ZRONVIF_API int ZRCStartRecord(ZRHandle play, const char* path);
/* 0 when a recording was stopped; negative when none ran or the play's
 * session is gone. */
ZRONVIF_API int ZRCStopRecord(ZRHandle play);
/* 1 while the play's session is known and not recording; 0 while recording
 * or before the session exists. */
ZRONVIF_API int ZRCIsRecording(ZRHandle play);
/* Two-way talk: 0 when the microphone was opened; negative when the play's
 * session has no back channel (yet) or the microphone could not be opened. */
ZRONVIF_API int ZRCStartAudio(ZRHandle play);
/* Ends two-way talk. */
ZRONVIF_API void ZRCStopAudio(ZRHandle play);
/* 0; the snapshot itself is reported by event ZR_EV_SNAPSHOT_WRITTEN or
 * ZR_EV_SNAPSHOT_FAILED. */
ZRONVIF_API int ZRCliCapturePic(ZRHandle play, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* ZRONVIF_H */

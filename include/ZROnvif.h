/*
 * ZROnvif: IP-camera client library (ONVIF devices, RTSP live play, audio,
 * talk, recording, snapshots, cloud account and P2P access).
 *
 * Every result that needs the network arrives later through the callback
 * registered with ZRCliSetCallback; a call only says whether its request was
 * accepted. Handles are opaque: never dereference them.
 *
 * Threads. The callback is called from the library's own threads, several
 * of which may call it at the same time: the media thread (every play's
 * 0x12xxx events, in order), one connect thread per play (CB_RES_STARTPLAY),
 * the device threads (device events), a worker per P2P device request, the
 * tunnel-event thread (256), the cloud thread (ZR_CLOUD_*) and the search's
 * thread (the search callback). Events of one source keep their order; events
 * of different sources, even of one handle, do not. A callback that blocks
 * holds up its own source only; the queues behind it are bounded and drop
 * what no longer fits, so return promptly.
 *
 * The exports may be called from several application threads at once (for
 * ZRCliInit and ZRCliUnInit see there): each looks its handle up under the
 * lock of its registry, so a call racing the stop or release of its handle
 * answers as for an unknown handle and never reaches a freed object. The
 * play exports of all plays share one lock, held through each call
 * (ZRCliStopPlay holds it only to take the play out), so a slow call on one
 * play holds up calls on the others.
 *
 * Inside the callback any export may be called, ZRCliStopPlay of the play
 * that raised the event and ZRCliUnInit included. Once ZRCliUnInit has
 * returned on an application thread, no event is delivered and no export
 * blocks; exports then answer as for a library that is not running (see
 * each one). One called from the callback returns without waiting for the
 * callback's own thread, whose owed events follow once the callback returns
 * (see ZRCliUnInit).
 *
 * Handle values. A play or device handle is a value of its own, not an
 * object's address, and is never given twice in a process: handle values are
 * never reused while events of the old play/device are owed, so a callback
 * that frees what it keeps for a play in its ZR_EV_PLAY_STOPPING never meets
 * a new play under the same value. No event of a play or device comes before
 * the call that made it (ZRCliStartPlayUrl, ZRCliCreateDevConnect) has
 * returned its handle: device events come after the handle is returned.
 *
 * Strings passed in are copied before the call returns; the caller keeps
 * ownership. The data passed out to the callback belongs to the library and
 * is valid only during that call: copy what you need. Text data is
 * NUL-terminated; `length` counts the NUL for the play events (0x12xxx) and
 * does not count it for every other event.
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
 * null) and its length in bytes. The table of events below says what each
 * one carries; the threads and what the callback may do are said at the top.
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
  ZR_EV_RECORD_FAILED = 0x12013,         /* a recording's write failed (disk full, file-size
                                            limit): the file was closed with what it held (none is
                                            left when it held nothing); status -1, data: the path */
  ZR_EV_PLAY_STOPPING = 0x12100,
  ZR_EV_DEVICE_INFO = 0x10000018,
  ZR_EV_BIND_USER = 0x1000001c,
  ZR_EV_SEARCH_FOUND = 500001,           /* search callback: data is the device's JSON text */
  ZR_EV_SEARCH_DONE = 500002             /* status 0, or ZR_SEARCH_NOT_SENT */
};
/* Status of ZR_EV_SEARCH_DONE when no probe could be sent. */
enum { ZR_SEARCH_NOT_SENT = -1 };

/*
 * Cloud command results arrive with the command's own code and handle 0;
 * every posted command reports once (ZR_CLOUD_LIST_SERIAL only when it
 * fails; the LAN commands per answer), one that a logout or a new login
 * drops unsent included (ZR_CLOUD_STATUS_NOT_LOGGED_IN; results made before
 * it are delivered as they are), but none that ZRCliUnInit drops.
 * Status: 0 done, -1 the request failed on the way or its 200 reply did not
 * give what the command reads (not one JSON object, a needed member missing
 * or of another type), -2 the request could not be built (a credential the
 * cloud key cannot carry, an upload text that is not JSON) and was not sent,
 * ZR_CLOUD_STATUS_NOT_LOGGED_IN no login in force or its service addresses
 * not known (nothing sent), otherwise the server's HTTP status. A command
 * that reads nothing of its reply reports 0 on any 200
 * (ZR_CLOUD_GET_PIC_VCODE: the body as it came). The parameter is 0 except
 * for ZR_CLOUD_GET_REGVERIFY_TYPE.
 */
enum { ZR_CLOUD_STATUS_NOT_LOGGED_IN = -4 };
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
 * The events: code, the handle they carry, then status, param and data.
 * Unless a row says otherwise param is 0 and data is empty ("" or null).
 *
 * Device configuration (handle: the device; device threads). After
 * ZRCliCreateDevConnect the device is probed; once reachable the sequence
 * runs GetServices ... GetStreamUri, each reported under its own code:
 * ZR_EV_GET_SERVICES (1001)
 * ZR_EV_GET_SERVICE_CAPABILITIES (1002)
 * ZR_EV_GET_CAPABILITIES (1003)
 * ZR_EV_GET_VIDEO_SOURCES (10301)
 * ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS (10501)
 * ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS (10502)
 * ZR_EV_GET_AUDIO_SOURCES (10601)
 * ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS (10701)
 * ZR_EV_PTZ_GET_NODES (20101)
 * ZR_EV_PTZ_GET_CONFIGURATIONS (20201)
 * ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS (20203)
 * ZR_EV_GET_PROFILES (10202)
 *     status 200: answered and read; -1 with data "retry cmd": the answer
 *     failed, could not be read or did not come within 5 s, and the request
 *     is sent again; 400: refused (after ZR_EV_HTTP_BAD_REQUEST; the sequence
 *     stops). A 401 (how some cameras answer a wrong password) is a failed
 *     answer like any other: -1 "retry cmd" about every 5 s for as long as
 *     the device is open, with no ZR_EV_HTTP_BAD_REQUEST and no final event.
 *     Skipped instead of sent again, reported with the status as answered,
 *     the sequence going on at GetProfiles: the audio operations on a 500..507
 *     answer, the PTZ ones on any other failure (401 included).
 * ZR_EV_GET_STREAM_URI (11501)
 *     as above, one per stream; data "channel|stream|URI" (channel and stream
 *     from 0). Status -1 with empty data: the address was too long (the
 *     sequence goes on).
 * ZR_EV_HTTP_BAD_REQUEST (50001)
 *     status 400: the device refused an operation (most often a wrong user or
 *     password); the operation's own event follows with 400 and the
 *     configuration stops.
 * ZR_EV_DEVICE_REACHABLE (60000)
 *     status 0: the device's port answered a connection (sent when
 *     reachability changes; GetServices follows); status 200: GetServices
 *     was answered (just before 1001). So it comes twice on a good start.
 * ZR_EV_DEVICE_UNREACHABLE (60001)
 *     status 0: no connection to the device's port within 5 s (sent when
 *     reachability changes; probed again 6 s later).
 * ZR_EV_PROFILES_READ (80000)
 *     status 200: the profiles are read (counts and parameters are there).
 * ZR_EV_CONFIG_COMPLETE (80001)
 *     every stream address is known; status: the last GetStreamUri's.
 * ZR_EV_PTZ_CONTINUOUS_MOVE (20303)
 * ZR_EV_PTZ_STOP (20304)
 *     status: the HTTP status of the move or stop ZRCLiPTZCtrl sent.
 *
 * P2P (handle: the device or tunnel handle).
 * ZR_EV_P2P_TUNNEL (256)
 *     status and param alike: 1 the tunnel is connected (may come again
 *     when the device registers); 0 or -1 it could not be (re)opened, repeated
 *     about every second while down; -4097..-4103 the local connection to the
 *     forwarded port failed. Data: the peer id. Needs a ZRCliSetCallback call
 *     after ZRCliInit.
 * ZR_EV_DEVICE_INFO (0x10000018)
 * ZR_EV_BIND_USER (0x1000001c)
 *     the device request's result, once (a P2P worker thread). Status 0 done
 *     (device information: data the device's JSON reply); -8 the peer is not
 *     online; -6 no tunnel within 8 s or no whole reply within 10 s; -1, -2 or -3
 *     the tunnel or its manager is gone; ZR_DEVCMD_NOT_ENCRYPTED (-12) a
 *     credential could not be encrypted with the device key (nothing sent);
 *     -4 the request could not be sent; -5 the receive failed; -7 the reply
 *     could not be read; any other value: the device's own "res".
 *
 * Plays (handle: the play; the result on the play's connect thread, the
 * rest on the media thread).
 * CB_RES_STARTPLAY (0x30000)
 *     the play's result, once for every play handle (unless the play is
 *     stopped first), never from inside ZRCliStartPlayUrl: status 0 the stream is open and playing; -1 it
 *     could not be opened (a URL that cannot be played, such as a null or
 *     empty one, one that is not rtsp:// or one carrying user:password@,
 *     is answered so too). After a 0, a later -1 says the connection ended.
 * ZR_EV_RENDER_OPENED (0x12010)
 *     status 0: the first picture's video renderer was opened. Sent also
 *     right after a ZR_EV_RENDER_OPEN_FAILED of a renderer that was made but
 *     did not open (73729..73762, -9, -10), but not after "-1": when no
 *     renderer can be made (as for window 0) it never comes.
 * ZR_EV_RENDER_OPEN_FAILED (0x12005)
 *     status -1, data the failure's code as decimal text: "-1" no video
 *     renderer could be made, 73729..73762 and -9, -10 the renderer's open
 *     failed, 75009..75026 the audio output's open failed.
 * ZR_EV_AUDIO_BUFFER_FAILED (0x12009)
 *     status 75024 or 75025: the audio output gave up; the play stays silent
 *     until it is started again. Data: none (length 0).
 * ZR_EV_SNAPSHOT_WRITTEN (0x12007)
 *     status 0, data: the path the snapshot was written to.
 * ZR_EV_SNAPSHOT_FAILED (0x12011)
 *     status -1, data: the path (or "" for a null one): not written (the
 *     encoding or the write failed, the play had no open video renderer when
 *     asked, or the request was still waiting when the play stopped).
 * ZR_EV_PLAY_STOPPING (0x12100)
 *     status 0: ZRCliStopPlay (or ZRCliUnInit) stopped the play. Once per
 *     stopped play handle, whether it had connected, failed or not yet been
 *     answered, and its last event: everything else of the play (a snapshot
 *     asked just before the stop, written or failed, included) comes before
 *     it. Its callback is the place to free what the application keeps for
 *     the play. It is never dropped: media events are dropped while 10 MiB of
 *     them wait undelivered, this one is not (the media events that come
 *     after it while it waits are dropped instead).
 * ZR_EV_RECORD_FAILED (0x12013)
 *     status -1, data: the path: a write failed (disk full, file-size limit)
 *     and the recording ended; the file keeps what was written (none is left
 *     when nothing was).
 *
 * Search (search callback, handle 0, the search's thread).
 * ZR_EV_SEARCH_FOUND (500001)
 *     data: the device's JSON text {"Device":{"hardware","name","Addr":[{"ip",
 *     "port"}]}}.
 * ZR_EV_SEARCH_DONE (500002)
 *     status 0: the 5 s search ended; ZR_SEARCH_NOT_SENT (-1): no probe
 *     could be sent (no usable interface), so no answer could come.
 *
 * Cloud (handle 0, the cloud thread): one event per command under the
 * command's own code, see the status rule above ZR_CLOUD_LOGIN.
 * ZR_CLOUD_LOGIN (0x10000001)
 * ZR_CLOUD_GET_DEV_LIST (0x10000002)
 * ZR_CLOUD_LIST_SERIAL (0x10000003)
 * ZR_CLOUD_GET_CAM_LIST (0x10000004)
 * ZR_CLOUD_USER_CHECK (0x1000000d)
 * ZR_CLOUD_MODIFY_PASS (0x1000000e)
 * ZR_CLOUD_GET_PIC_VCODE (0x10000010)
 * ZR_CLOUD_VCODE_CHECK (0x10000011)
 * ZR_CLOUD_GET_REGVERIFY_TYPE (0x10000012)
 * ZR_CLOUD_USER_REGIST (0x10000015)
 * ZR_CLOUD_RESET_PASS_BY_EMAIL (0x10000016)
 * ZR_CLOUD_SEARCH_LOCAL_DEVICE (0x10000017)
 * ZR_CLOUD_BIND_USER_BROADCAST (0x10000019)
 * ZR_CLOUD_WEB_LOGIN (0x1000001a)
 * ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION (0x1000001b)
 * ZR_CLOUD_GET_CAM_LIST_SP (0x1000001d)
 * ZR_CLOUD_UPDATE_CAM_LIST (0x1000001e)
 * ZR_CLOUD_GET_DEVICE_LIST_SP (0x10000020)
 * ZR_CLOUD_UPDATE_DEVICE_LIST (0x10000021)
 * ZR_CLOUD_SYNC_SP (0x10000022)
 */

/*
 * Results of handle checks, where an export's comment names them: -99 when
 * the handle is 0, -1 when it is not a play handle the library gave and has
 * not yet stopped. An export without a result does nothing for a 0 handle.
 */
enum { ZR_ERR_NULL_HANDLE = -99, ZR_ERR_UNKNOWN_HANDLE = -1 };

/* Status of ZR_EV_DEVICE_INFO and ZR_EV_BIND_USER when a credential could not
 * be encrypted with the device key (too long for it, or the key unusable):
 * nothing was sent to the device. */
enum { ZR_DEVCMD_NOT_ENCRYPTED = -12 };

/* Library. */
/* Starts the layers; nothing when started already (starts are not counted:
 * one ZRCliUnInit ends the library). Made while a ZRCliUnInit ends the
 * library, it starts it again once that end is complete; from the callback
 * during an end it does nothing, and during a start (which may wait for the
 * callback's thread) it returns at once, the start bringing the library up. */
ZRONVIF_API void ZRCliInit(void);
/* Stops the layers; nothing unless started. Plays still running are stopped
 * first (each reports ZR_EV_PLAY_STOPPING), then searches, device requests
 * and the cloud's request in progress end (it, the queued cloud commands
 * and the cloud results not yet delivered are dropped unreported; the cloud
 * login is kept for the next ZRCliInit), and every device
 * and P2P handle is freed. May be called from the callback. From its start
 * until the next ZRCliInit, ZRCliStartPlayUrl, ZRCliCreateDevConnect and
 * ZRCCreateDeviceP2P answer 0 at once (one already waiting for the P2P
 * service is ended with 0); once it has returned on an application thread
 * no event is delivered (a callback already running on another library
 * thread finishes first).
 * Calls are serialised: one made while another ends the library returns once
 * the library has ended. From the callback it does not wait for the
 * callback's own thread: it ends the library (or returns at once when an end
 * is under way), and the events that thread still owes follow once the
 * callback returns (the stopped plays' ZR_EV_PLAY_STOPPING, when it is a
 * media event's); a search ended from its own callback reports nothing more.
 * A process may also end without it (return from main, or exit on the main
 * thread, also from a signal handler that interrupts an export there; as in
 * any program, one that interrupted the C library's allocator finds its lock
 * held),
 * whatever the library is doing, plays drawing through OpenGL
 * included: the exit waits for none of its threads, only for a picture
 * being drawn through OpenGL, and nothing is drawn through OpenGL after
 * that, so it and ZRCliStopPlay may also be called from an exit handler or a
 * static object's destructor. An exit called on another thread is not
 * guarded so: the OpenGL libraries may free their state under a play still
 * drawing; stop such plays first.
 * A child of fork may call no function of the library: the parent's threads
 * are not in the child, and what they held stays as it was. Every export
 * answers there at once as a library that is not running does (0 for a
 * handle, a failure value, or nothing), ZRCliInit included, and the child's
 * exit (or exec, or _exit) leaves the library alone; the parent's library
 * goes on unchanged. A child that needs the library execs a program that
 * starts it. */
ZRONVIF_API void ZRCliUnInit(void);
/* 0. Every event of the library, except the search's, reaches this callback
 * from then on; the plays' media events (0x12xxx) reach the callback that was
 * set when the latest play was started, and a device's events carry the user
 * context that was set when the device was created. Tunnel events (256) need
 * a call after ZRCliInit. */
ZRONVIF_API int ZRCliSetCallback(ZRCliCallback callback, void* user);

/* Devices, discovery and PTZ. */
/* The device handle, 0 on failure (a port outside 0..65535; a host of 64
 * bytes or more, a user or password of 32 or more, a peer id of 64 or more)
 * and at once while the library is not running (before ZRCliInit, from the
 * start of ZRCliUnInit on).
 * An empty peer id: an ONVIF device at host (a dotted IPv4 address) whose
 * configuration starts once it is reachable, reported by the device events;
 * else a device reached through a P2P tunnel. The device's events (its
 * tunnel's 256 included) come after this call has returned the handle. */
ZRONVIF_API ZRHandle ZRCliCreateDevConnect(const char* peer_id, const char* host, int port,
                                           const char* user, const char* password);
ZRONVIF_API void ZRCliReleaseDevConnect(ZRHandle device);
/* Restarts the configuration sequence at GetServices. */
ZRONVIF_API void ZRCliGetDevConfig(ZRHandle device);
/* The number of video sources; -99 for 0; -1 when the device is not live; 0
 * until its sources are read (so for a device that cannot be reached). */
ZRONVIF_API int ZRCliGetVideoSourceCount(ZRHandle device);
/* The number of streams of the source; -99 for 0; 0 when the device is not
 * live; -1 for a source out of range (every source before they are read). */
ZRONVIF_API int ZRCliGetVideoStreamCount(ZRHandle device, int source);
/* 0 (fields the device does not report are -1; video_codec 1 H.264, 2
 * MPEG-4, 3 JPEG, 0 another; audio_encoding 0 G.711, 1 G.726, 2 AAC, -1
 * none); 0 too for a null params; -99 for 0. A source or stream out of range
 * (or a device not live) also answers 0: every field -1 but video_codec 0,
 * reserved left as it was. */
ZRONVIF_API int ZRCliGetStreamParams(ZRHandle device, int source, int stream,
                                     ZRCliStreamParams* params);
/* The search's handle, 0 while a search runs (that one goes on). Answers
 * arrive through the search callback (500001, then 500002), with handle 0.
 * Probes go out for 5 s from each local IPv4 address that is up and not
 * loopback (at most 8): a camera on 127.0.0.1 is never found (tests put one
 * in a network namespace of its own). Needs no ZRCliInit. 500002 carries
 * status 0 when probes went out, ZR_SEARCH_NOT_SENT (-1) when no probe could
 * be sent (no usable interface): then no answer can come. Each address's
 * socket joins 239.255.255.250 on the any-address, which the kernel places
 * by its route to the group: with neither a default route nor one to
 * 224.0.0.0/4 (as in a new network namespace: `ip route add 224.0.0.0/4 dev
 * IF`) the join fails and no probe goes out from that address. */
ZRONVIF_API ZRHandle ZRCliSearchDevice(ZRCliSearchCallback callback, void* user);
/* 1 when the device has a PTZ service, else 0; 0 for 0. */
ZRONVIF_API int ZRCLiIsPTZSurpport(ZRHandle device, int unused1, int unused2);
/* Command 0 stop, 1/2 tilt up/down, 3/4 pan right/left, 5/6 zoom in/out at
 * speed 0..100. Any other command sends a move with every speed 0 and
 * answers as a move. A speed above 100 is not refused: it is scaled as the
 * others, beyond the node's range, and the camera may refuse the move (-1,
 * and 20303 with its HTTP status); one of 900 or more, or one that scales to
 * 100 or more, moves at 0. 0 when the device answered; -99 for 0; -1 for an
 * unknown device or a failed request; 205, with nothing sent, when the device has no
 * PTZ or the channel none (no profile of the channel names a PTZ node); a
 * device behind a P2P tunnel whose device command is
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
/* LAN search: one ZR_CLOUD_SEARCH_LOCAL_DEVICE per answer within 5 s (a
 * datagram that is no request and carries this search's "sess", whatever its
 * "msg", or none and "msg" "c2d.search": cameras need not echo it); no end
 * event. */
ZRONVIF_API void ZRCSearchLocalDevice_P2P_ONVIF(void);
/* LAN bind: one ZR_CLOUD_BIND_USER_BROADCAST per answer within 5 s (a
 * datagram that is no request and carries this bind's "sess", whatever its
 * "msg", or none, "msg" "c2d.bind_user" and no other "dev_id"): status its
 * "res" (-1 without one), data the device id. The request carries the device's
 * and the cloud account's passwords in the clear (the cameras' protocol). */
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
 * command port through the peer; else host and port on the peer's side. The
 * first P2P use waits up to 5 s for the P2P service to register with its NAT
 * server (0 when it does not); ZRCliUnInit ends that wait (0), and before
 * ZRCliInit or after ZRCliUnInit the answer is 0 at once. */
ZRONVIF_API ZRHandle ZRCCreateDeviceP2P(const char* peer_id, const char* host, int port,
                                        const char* user, const char* password);
/* Stops the device's command, closes its tunnel and frees it: 0 (also for 0
 * and an unknown handle). */
ZRONVIF_API int ZRCRealseDeviceP2P(ZRHandle tunnel);
/* Starts the bind request (result: event ZR_EV_BIND_USER): 0; -99 for 0; -1
 * for an unknown device, a device not reached through a P2P tunnel (opened
 * by ZRCliCreateDevConnect without a peer id; nothing is reported for it), a
 * request that runs already or a device name over 241 characters. */
ZRONVIF_API int ZRCCloudStartBindUserDirect(ZRHandle tunnel, const char* device_name);
/* As ZRCRealseDeviceP2P, without a result. */
ZRONVIF_API void ZRCCloudStopBindUserDirect(ZRHandle tunnel);
/* Starts the device-information request (result: event ZR_EV_DEVICE_INFO):
 * 0; -1 for 0, an unknown device, a device not reached through a P2P tunnel
 * (opened by ZRCliCreateDevConnect without a peer id; nothing is reported for
 * it) or a request that runs already. */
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
 * connection ends later is told so once more, with -1. The user and password
 * answer the camera's challenge in Basic, or in Digest with MD5 (with or
 * without qop=auth); a camera that offers neither (Digest with SHA-256 alone)
 * refuses them. A camera that refuses the user or password (RTSP 401) gives
 * the same -1, with nothing else to tell it from a camera that cannot be
 * reached or refuses the connection.
 * To learn which, open the camera with ZRCliCreateDevConnect: an unreachable
 * one reports ZR_EV_DEVICE_UNREACHABLE, a refused password 400 or 401 (see
 * the device configuration events). */
ZRONVIF_API ZRHandle ZRCliStartPlayUrl(const char* url, const char* peer_id, const char* user,
                                       const char* password, intptr_t window);
/* Stops the play and frees it; event ZR_EV_PLAY_STOPPING is its last. This
 * may return before that event is delivered (it is queued behind the play's
 * other events): free what you keep for the play in that event's callback,
 * not when this returns. Returns once the play has stopped, also when
 * ZRCliUnInit runs meanwhile on another thread or from this play's
 * callback; nothing for a play that ZRCliUnInit stopped already. */
ZRONVIF_API void ZRCliStopPlay(ZRHandle play);
/* Keeps the eight values; only the fourth is used: the frame rate written
 * into the recordings started from then on (0 or less: 25). p1-p3 and
 * p5-p8 have no effect. */
ZRONVIF_API void ZRCliSetPlayParams(ZRHandle play, int p1, int p2, int p3, int frame_rate, int p5,
                                    int p6, int p7, int p8);
/* On-screen text over the picture, white on a translucent box: 0; -1 while the
 * play has no video renderer yet (before its first picture: the text is not
 * kept). Text: UTF-8, at most 255 bytes kept; "" or NULL removes it. Mode
 * names the corner x and y count from, in pixels of the decoded picture: 1
 * top left, 2 top right, 3 bottom left, 4 bottom right; another mode, or a
 * negative x or y, puts it 1/20 of the picture in from the top left. */
ZRONVIF_API int ZRCliPlayerSetOsd(ZRHandle play, const char* text, int mode, int x, int y);
/* Volume 0 (silent) to 100 (full, the default): 0. Kept until the play's
 * sound output exists (its first sound block). */
ZRONVIF_API int ZRCPlayerSetVolume(ZRHandle play, int volume);
/* The play's volume; 0 until its sound output exists. */
ZRONVIF_API int ZRCPlayerGetVolume(ZRHandle play);
/* 0: audio on for state 1, off for any other value; off when a play
 * starts. Sound plays 12 dB below the stream's level. Played: G.711 mu-law
 * and A-law, G.726-16 and G.726-32 in AAL2 bit order (what GStreamer's
 * payloader sends by default): a G.726 stream packed the other way (RFC
 * 3551) plays as noise. */
ZRONVIF_API int ZRCPlayerSetAudioState(ZRHandle play, int state);
/* 1 while audio is on and the play's sound output exists, else 0 (also
 * when the output could not be opened, as without a sound device: reported
 * by ZR_EV_RENDER_OPEN_FAILED). */
ZRONVIF_API int ZRCPlayerGetAudioState(ZRHandle play);
/*
 * Results of ZRCStopRecord besides 0 (a recording was stopped and its file
 * is complete) and the handle checks: the recording had already ended on a
 * failed write (told by ZR_EV_RECORD_FAILED; answered by the first stop
 * after it), or it was stopped before anything was written (no file is
 * left). Other negative values: no recording ran, or the play's session is
 * gone.
 */
enum { ZR_RECORD_ENDED_ON_FAILURE = -10, ZR_RECORD_NOTHING_RECORDED = -11 };
/* 1 when the recording started (an AVI file at path), else 0: also for a
 * play not connected yet, one recording already, an empty path, a file that
 * cannot be made and a stream without video (sound alone cannot be
 * recorded). Video is written from the first key frame on (sound from the
 * first video frame on); a write that fails ends the recording and is
 * reported by ZR_EV_RECORD_FAILED. What was recorded reaches the file with
 * its first frame and then at least about once a second, at the end of a
 * frame: a process that ends while it records (returns from main, calls
 * exit or _exit, is killed) leaves a file that plays without an error up to
 * about its last second, lacking only the index that ZRCStopRecord,
 * ZRCliStopPlay or ZRCliUnInit write. Those writes are also synced to the
 * disk in the background, about once a second, and the finished file once
 * more after the stop, without the play ever waiting for the disk: after a
 * power failure the file holds what was written up to about its last second
 * or two, as far as the system's sync of it had returned. */
ZRONVIF_API int ZRCStartRecord(ZRHandle play, const char* path);
/* 0 when a recording was stopped and its file finished;
 * ZR_RECORD_ENDED_ON_FAILURE when it had ended on a failed write (or its file
 * could not be finished now); ZR_RECORD_NOTHING_RECORDED when nothing was
 * written yet (no file is left); another negative value when none ran or the
 * play's session is gone. */
ZRONVIF_API int ZRCStopRecord(ZRHandle play);
/* 1 while the play's session is known and not recording; 0 while recording
 * or before the session exists. */
ZRONVIF_API int ZRCIsRecording(ZRHandle play);
/* Two-way talk: 0 when the microphone was opened; negative when the play's
 * session has no back channel (yet) or the microphone could not be opened
 * (no sound device). The back channel is asked for with the play's
 * credentials too (Basic, or Digest with MD5, with or without qop=auth). */
ZRONVIF_API int ZRCStartAudio(ZRHandle play);
/* Ends two-way talk. */
ZRONVIF_API void ZRCStopAudio(ZRHandle play);
/* 0; the snapshot itself is reported by event ZR_EV_SNAPSHOT_WRITTEN or
 * ZR_EV_SNAPSHOT_FAILED (data: the path, "" for a NULL path), once per call.
 * It is taken from the next picture drawn, as a JPEG below 1920 pixels wide
 * (its height rounded down to a multiple of 16) and a BMP from 1920 wide,
 * whatever the file's name; a request made while the play has
 * no open video renderer (before the first picture, or none could be made,
 * as for window 0) is reported failed at once, and one still waiting when
 * the play stops is reported failed then. */
ZRONVIF_API int ZRCliCapturePic(ZRHandle play, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* ZRONVIF_H */

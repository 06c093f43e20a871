#pragma once
// P2PTandu: the P2P client library of the browser plug-in. Device
// connections with local ports, device login, video drawn into a window,
// audio, alarms, records, the cloud account and its lists, LAN search, and
// one event callback. Texts are UTF-8. A handle is a small integer (0: none).
//
// Ordinals of the calls (the plug-in imports them by these numbers):
//   1 Init  2 Cleanup  3 SetPortRange  4 Create  5 Release  6 SetCallback
//   7 Stop  8 LoginDevice  9 LogoutDevice  12 GetDevInfo  13 StopDevice
//   14 Connect  15 GetLocalPort  16 Disconnect  17 CloseConnection
//   18 StartPlay  19 StopPlay  20 AudioOn  21 AudioOff  22 SetVolume
//   23 StartPlayback  24 StopPlayback  25 ControlPlayback
//   26 StartListenAlarm  27 StopListenAlarm  28 QueryRecord
//   29 QueryRecordStatus  30 Decode  31 CloudLogin  32 CloudLogout
//   33 GetList  34 GetSn  35 GetDevList  36 GetCamList  37 SetDevList
//   38 SetCamList  39 StartSearch  40 StopSearch
// These are the library's table (ordinals 1 to 40; 10 and 11 are not used).
// Beyond it: 41 GetAudioState, which a library built to the table lacks, so
// a caller looks it up by name.
//
// Events of the callback (user, handle, event, param, status, text, length):
//   0xff connection state (param connection id; status 1 up, 0, -2, -3
//   dropped, -1, -4 failed; text the device key); 0x101 device information
//   (status 0: JSON, else the key); 1 and 0x102 general; 0x103, 0x104 record
//   answers; 0x105 a live play ended on its own (param the channel, status
//   -2, text the key); 0x201 list serials; 0x202 device list; 0x203 camera
//   list; 0x204, 0x205 list changes. The callback runs on the library's own thread, never
//   inside a call of the library, and may call the library. Stop returns once
//   the handle's requests, plays, listeners and searches ended; no callback of
//   the handle follows it. Ids (handles, connections, playbacks) are not used
//   again while the library runs; closing an unknown or closed id is ignored.
//
// Init starts the P2P service with the NAT server and access key given.
// Connect makes a local port (of SetPortRange's range unless one is asked
// for; 0 when it cannot be bound) that the service forwards to 127.0.0.1 at
// the remote port on the device's side (peer id = the key). Event 0xff tells
// its state (param the connection id, text the key): 1 up; -2 the session
// with the device was lost; -1 the NAT server says the device is offline;
// -4 no session within 20 s or no NAT server. 0 and -3 are not sent. After a
// failure or a drop the connection keeps trying and reports 1 when the device
// is back; it lives until Disconnect or CloseConnection (the same here).
// LoginDevice through a connection's local port fails at once (-2) while
// that connection is not up; plays of a device logged in through a
// connection get their stream through a port forwarded the same way.
//
// CloudLogin logs the handle's cloud account in: the server is the access
// address (the plug-in's first CliInit text), the service id and key are the
// application key and secret. It returns 0 once the cloud answered the first
// signed request (the list serials) with 200, else that HTTP status, or -1
// when no cloud answered. GetList answers 0x201 ({"devs_sn","cams_sn"}), then
// 0x202 and 0x203 (the lists as the cloud layer decrypts them) whatever the
// serials say; GetSn answers 0x201 only; GetDevList 0x202; GetCamList 0x203.
// SetDevList and SetCamList upload a list and answer 0x204 / 0x205 ({"sn":n}).
// A failed command's event carries its HTTP status (or -1) and no text. The
// list calls return -1 without a logged-in account; a command accepted before
// a logout is answered by its event (GetList's 0x201) with status -1.
//
// StartSearch runs the LAN device search (5 s) for the handle, ending one
// that runs: every camera's answer is event 1 (param and status 0, text the
// answer as JSON). StopSearch ends it; no answer follows.
//
// Device calls and their codes (also the status of a failed answer event,
// whose text is then the device key):
//    0 done / accepted      1 login refused (user or password)
//   -1 bad argument or unknown handle      -2 the device's port did not answer
//   -3 no reply within 5 s                 -4 ended by StopDevice or Stop
//   -5 a reply that is not what the command answers
//   -6 not logged in to that device        -7 the device rejected the command
// LoginDevice checks the credentials through the given local port; the other
// device calls use the port of the key's login. GetDevInfo is always answered
// by 0x101; QueryRecord (0x103) and QueryRecordStatus (0x104) answer with the
// device's reply as JSON (param the channel); alarms are 0x102 (param the
// channel, status 0, the alarm's JSON; once, a code and the key when the
// device ends the listening).
//
// StartPlay asks the device for the channel's stream (0 main, 1 sub), plays
// it and draws every picture, scaled to the window's client area, with GetDC,
// StretchDIBits and ReleaseDC; it answers once the stream plays (0) or did not
// open within 10 s (-2 refused or failed, -3 no answer, -4 stopped).
// AudioOn answers -2 once the play's sound device could not be opened (it
// opens with the first sound of the stream): nothing can be heard. Asking
// again while on changes nothing and tells the same. StopPlay
// and StopPlayback return once nothing draws into the window; a window
// destroyed under a play only ends its drawing. A live play whose stream ends
// on its own (the camera or its stream went) stops drawing, leaving its last
// picture, and is told once as event 0x105 (param the channel, status -2,
// text the key); it stays the key's play until StopPlay. The audio (off at the start)
// goes to the audio playback layer, whose backend ZRONVIF_AUDIO_BACKEND
// chooses (alsa, wav with ZRONVIF_AUDIO_PLAYBACK_FILE, null). SetVolume takes
// 0..100. ControlPlayback takes 1 pause, 2 resume, 3 normal speed, 4 fast,
// 5 slow (the device paces the stream; a paused playback draws nothing).
// StartPlayback answers the playback id (above 0) or one of the codes.
//
// Device commands (the library's protocol with the camera, on its device
// port): one compact JSON object per line each way. Every request has "msg";
// every reply has "msg" and "res" (200 done, 400 malformed, 401 refused, 403
// unknown token, 404 unknown command, channel or session). All but the login
// carry the login's "token".
//   tandu.login {user, pass}                 -> {token}
//   tandu.logout {}                          -> {}
//   tandu.devinfo {}                         -> {dev_id, status, name, vendor, model,
//                                                dev_port, dev_http_port,
//                                                channels: [{uid, name, ptz, chlid}]}
//   tandu.stream {chlid, stream}             -> {rtsp_port, path}
//   tandu.record_list {chlid, start, end}    -> {chlid, records: [{start, end, type}]}
//   tandu.record_status {chlid, text}        -> {chlid, text, days: ["YYYYMMDD"]}
//   tandu.playback_start {chlid, time}       -> {session, rtsp_port, path}
//   tandu.playback_control {session, value}  -> {}   (value: 1 pause, 2 resume,
//                                                     3 normal, 4 fast, 5 slow)
//   tandu.playback_end {session}             -> {}
//   tandu.alarm_listen {chlid}               -> {chlid}, then on the same connection
//                                               {msg: "tandu.alarm", chlid, type, time}
//                                               per alarm until it is closed
// Times are "YYYYMMDDhhmmss" texts.
#include <stdint.h>

#define P2PTANDU_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*P2PTandu_EventCallback)(void* user, int handle, int event, int param, int status,
                                      const char* text, int length);

// Longest device key, in bytes.
#define P2PTANDU_KEY_MAX 239
// Longest "dev_id" / "devid", "dev_user" and "dev_pass" an uploaded list
// carries, in bytes: the cloud takes each encrypted in one block. SetDevList
// or SetCamList of a list holding a longer one sends nothing and answers its
// 0x204 / 0x205 with status -2.
#define P2PTANDU_LIST_SECRET_MAX 53
// Size of the buffer P2PTandu_Decode writes.
#define P2PTANDU_DECODE_SIZE 512

// Events of the callback, as told above.
enum {
  P2PTANDU_EV_GENERAL = 1,
  P2PTANDU_EV_CONNECTION = 0xff,
  P2PTANDU_EV_DEVICE_INFO = 0x101,
  P2PTANDU_EV_ALARM = 0x102,
  P2PTANDU_EV_RECORDS = 0x103,
  P2PTANDU_EV_RECORD_STATUS = 0x104,
  P2PTANDU_EV_PLAY_ENDED = 0x105,
  P2PTANDU_EV_LIST_SERIALS = 0x201,
  P2PTANDU_EV_DEVICE_LIST = 0x202,
  P2PTANDU_EV_CAMERA_LIST = 0x203,
  P2PTANDU_EV_DEVICE_LIST_SN = 0x204,
  P2PTANDU_EV_CAMERA_LIST_SN = 0x205
};

// NAT server host (empty or null: the configured one), port (0: 8000), access key.
P2PTANDU_API int P2PTandu_Init(const char* nat_host, int nat_port, const char* access_key);
P2PTANDU_API int P2PTandu_Cleanup(void);
P2PTANDU_API int P2PTandu_SetPortRange(int first, int last);
P2PTANDU_API int P2PTandu_Create(void);
P2PTANDU_API int P2PTandu_Release(int handle);
P2PTANDU_API int P2PTandu_SetCallback(int handle, P2PTandu_EventCallback callback, void* user);
P2PTANDU_API int P2PTandu_Stop(int handle);
// 0 ok, 1 refused, else an error.
P2PTANDU_API int P2PTandu_LoginDevice(int handle, const char* key, int local_port,
                                      const char* user, const char* password);
P2PTANDU_API int P2PTandu_LogoutDevice(int handle, const char* key);
P2PTANDU_API int P2PTandu_GetDevInfo(int handle, const char* key);
P2PTANDU_API int P2PTandu_StopDevice(int handle, const char* key);
// A connection id, 0 when it failed.
P2PTANDU_API int P2PTandu_Connect(int handle, const char* key, int remote_port, int local_port);
// The local port, 0xFFFF on failure.
P2PTANDU_API int P2PTandu_GetLocalPort(int handle, int connection);
P2PTANDU_API int P2PTandu_Disconnect(int handle, int connection);
P2PTANDU_API int P2PTandu_CloseConnection(int handle, int connection);
P2PTANDU_API int P2PTandu_StartPlay(int handle, intptr_t window, const char* key, int channel,
                                    int stream);
P2PTANDU_API int P2PTandu_StopPlay(int handle, const char* key, int channel);
P2PTANDU_API int P2PTandu_AudioOn(int handle, const char* key, int channel);
P2PTANDU_API int P2PTandu_AudioOff(int handle, const char* key, int channel);
// 1 while the play's audio is on and its sound device can play, 0 when off
// or the device could not be opened, -1 no such play; changes nothing.
P2PTANDU_API int P2PTandu_GetAudioState(int handle, const char* key, int channel);
P2PTANDU_API int P2PTandu_SetVolume(int handle, const char* key, int channel, int volume);
// A playback id above 0, else a failure.
P2PTANDU_API int P2PTandu_StartPlayback(int handle, intptr_t window, const char* key,
                                        int channel, const char* time);
P2PTANDU_API int P2PTandu_StopPlayback(int playback);
P2PTANDU_API int P2PTandu_ControlPlayback(int playback, int value);
P2PTANDU_API int P2PTandu_StartListenAlarm(int handle, const char* key, int channel);
P2PTANDU_API int P2PTandu_StopListenAlarm(int handle, const char* key, int channel);
P2PTANDU_API int P2PTandu_QueryRecord(int handle, const char* key, int channel,
                                      const char* start, const char* end);
P2PTANDU_API int P2PTandu_QueryRecordStatus(int handle, const char* key, int channel,
                                            const char* text);
// Decrypts `text` under the key text into `out` (P2PTANDU_DECODE_SIZE bytes):
// at most 511 bytes and a NUL; an empty text when it does not decode.
P2PTANDU_API int P2PTandu_Decode(const char* text, char* out, const char* key);
P2PTANDU_API int P2PTandu_CloudLogin(int handle, const char* service_id,
                                     const char* service_key, const char* init_text,
                                     const char* user, const char* password, int flags);
P2PTANDU_API int P2PTandu_CloudLogout(int handle);
P2PTANDU_API int P2PTandu_GetList(int handle);
P2PTANDU_API int P2PTandu_GetSn(int handle);
P2PTANDU_API int P2PTandu_GetDevList(int handle);
P2PTANDU_API int P2PTandu_GetCamList(int handle);
P2PTANDU_API int P2PTandu_SetDevList(int handle, int kind, const char* json);
P2PTANDU_API int P2PTandu_SetCamList(int handle, const char* json);
P2PTANDU_API int P2PTandu_StartSearch(int handle);
P2PTANDU_API int P2PTandu_StopSearch(int handle);

#ifdef __cplusplus
}
#endif

// The calls that draw a camera into a window: live plays with their audio,
// and record playbacks with their control, on streams the device names.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "cloud/p2p/p2pnat.h"
#include "p2ptandu/P2PTandu.h"
#include "p2ptandu/device_commands.h"
#include "p2ptandu/library_state.h"

using namespace p2ptandu;

namespace {

// The wait for a forwarded port to map and the wait VideoPlay::Start allows for the stream to
// connect.
constexpr int kOpenMs = 10000;
// ControlPlayback accepts values kPause through kLastControl. Only pause and resume also change
// the local drawing.
constexpr int kPause = 1, kResume = 2, kLastControl = 5;

// The stream the device named in its reply, opened into the window.
int OpenStream(int handle, const std::string& login_key, intptr_t window, const cJSON* reply,
               const DeviceLogin& login, std::shared_ptr<VideoPlay>* out,
               std::function<void()> ended = {}) {
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(reply, "rtsp_port");
  const std::string path = Member(reply, "path", 255);
  // The port must be 1 to 65535 and the path must start with '/', because both go straight into
  // the url built below.
  if (!cJSON_IsNumber(port) || port->valueint <= 0 || port->valueint > 65535 || path.empty() ||
      path[0] != '/')
    return kDeviceBadReply;
  int stream_port = port->valueint;
  int forwarded = 0;
  if (login.forwarded) {
    // The device's RTSP port through a port of our own forwarded to it.
    forwarded = Lib().connections.OpenForward(login_key, stream_port);
    if (forwarded <= 0) return kDeviceUnreachable;
    // Polls every 10 ms until p2p_mapping_state reports 1, the handle is no longer known, or
    // kOpenMs passes. A handle stopped meanwhile ends the wait early.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenMs);
    while (p2p_mapping_state(forwarded, nullptr) != 1 && Known(handle) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No play owns the forward yet, so it is closed here. A handle that went away reports
    // kDeviceStopped rather than kDeviceNoAnswer.
    if (p2p_mapping_state(forwarded, nullptr) != 1) {
      p2p_close_mapping(forwarded);
      return Known(handle) ? kDeviceNoAnswer : kDeviceStopped;
    }
    stream_port = forwarded;
  }
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(stream_port) + path;
  int code = 0;
  // The wanted callback lets Start give up once the handle is unknown. The forwarded port goes
  // with the play, so Stop, or the destructor after a failed start, closes it.
  auto play = VideoPlay::Start(window, url, "", login.user, login.password, kOpenMs,
                               [handle] { return Known(handle); }, forwarded, &code,
                               std::move(ended));
  if (!play) return code;
  *out = std::move(play);
  return kDeviceOk;
}

// Built with Text and P2PTANDU_KEY_MAX, the same way StartPlay forms the key it stores, so the
// stop and audio calls find that entry.
Plays::Key PlayKey(int handle, const char* key, int channel) {
  return Plays::Key{handle, Text(key, P2PTANDU_KEY_MAX), channel};
}

// Ends the device's playback session with the stored token and port. The reply and result are
// ignored, so this serves both StopPlayback and the cleanup after a failed open.
void EndPlayback(const Playback& p) {
  Json request = DeviceCommand("tandu.playback_end", p.token);
  cJSON_AddStringToObject(request.get(), "session", p.session.c_str());
  Json reply;
  DeviceCall(Lib().devices, {p.handle, p.key}, p.port, request.get(), &reply);
}

}  // namespace

int P2PTandu_StartPlay(int handle, intptr_t window, const char* key, int channel, int stream) {
  if (!Known(handle) || !key || !*key || !window) return kDeviceBadArgument;
  const DeviceSessions::Key k{handle, Text(key, P2PTANDU_KEY_MAX)};
  Json request = DeviceCommand("tandu.stream", "");
  cJSON_AddNumberToObject(request.get(), "chlid", channel);
  cJSON_AddNumberToObject(request.get(), "stream", stream);
  Json reply;
  DeviceLogin login;
  // On success, login supplies the credentials, command port, token and forwarding flag that the
  // later steps use.
  int r = CallLoggedIn(k, std::move(request), &reply, &login);
  if (r != kDeviceOk) return r;
  std::shared_ptr<VideoPlay> play;
  // A stream that ends on its own is told: the window keeps its last picture.
  auto ended = [handle, key = k.second, channel] {
    // The key is captured by value because the lambda runs later on a play thread, after this call
    // has returned.
    Post(handle, P2PTANDU_EV_PLAY_ENDED, channel, kDeviceUnreachable, key);
  };
  r = OpenStream(handle, k.second, window, reply.get(), login, &play, ended);
  if (r != kDeviceOk) return r;
  // A play already held under the same handle, key and channel is replaced and stopped, so at most
  // one live play stays per slot.
  if (auto replaced = Lib().plays.AddLive(PlayKey(handle, key, channel), play)) replaced->Stop();
  // Opening can take seconds. If the handle was stopped meanwhile, this removes the play just
  // added so that it does not outlive the handle.
  if (!Known(handle)) Lib().plays.StopHandle(handle);  // stopped meanwhile
  return kDeviceOk;
}

int P2PTandu_StopPlay(int handle, const char* key, int channel) {
  if (!key) return kDeviceBadArgument;
  // An unknown play is not an error here: the call still returns kDeviceOk.
  if (auto play = Lib().plays.TakeLive(PlayKey(handle, key, channel))) play->Stop();
  return kDeviceOk;
}

int P2PTandu_AudioOn(int handle, const char* key, int channel) {
  if (!key) return kDeviceBadArgument;
  auto play = Lib().plays.FindLive(PlayKey(handle, key, channel));
  // Unlike AudioOff, a missing play is reported as a bad argument.
  if (!play) return kDeviceBadArgument;
  return play->SetAudio(true) ? kDeviceOk : kDeviceUnreachable;
}

int P2PTandu_GetAudioState(int handle, const char* key, int channel) {
  if (!key) return kDeviceBadArgument;
  auto play = Lib().plays.FindLive(PlayKey(handle, key, channel));
  if (!play) return kDeviceBadArgument;
  // Answers 1 or 0 for a found play and the error code otherwise.
  return play->AudioPlays() ? 1 : 0;
}

int P2PTandu_AudioOff(int handle, const char* key, int channel) {
  if (!key) return kDeviceBadArgument;
  if (auto play = Lib().plays.FindLive(PlayKey(handle, key, channel))) play->SetAudio(false);
  return kDeviceOk;
}

int P2PTandu_SetVolume(int handle, const char* key, int channel, int volume) {
  // Volume must lie in 0..100; out-of-range values are rejected before any lookup.
  if (!key || volume < 0 || volume > 100) return kDeviceBadArgument;
  auto play = Lib().plays.FindLive(PlayKey(handle, key, channel));
  if (!play) return kDeviceBadArgument;
  play->SetVolume(volume);
  return kDeviceOk;
}

int P2PTandu_StartPlayback(int handle, intptr_t window, const char* key, int channel,
                           const char* time) {
  if (!Known(handle) || !key || !*key || !window) return kDeviceBadArgument;
  const DeviceSessions::Key k{handle, Text(key, P2PTANDU_KEY_MAX)};
  Json request = DeviceCommand("tandu.playback_start", "");
  cJSON_AddNumberToObject(request.get(), "chlid", channel);
  // The time text is passed through Text with a limit of 15.
  cJSON_AddStringToObject(request.get(), "time", Text(time, 15).c_str());
  Json reply;
  DeviceLogin login;
  int r = CallLoggedIn(k, std::move(request), &reply, &login);
  if (r != kDeviceOk) return r;
  Playback p;
  p.handle = handle;
  p.key = k.second;
  p.port = login.port;
  p.token = login.token;
  p.session = Member(reply.get(), "session", 64);
  // The session is required because every later control and end request names it.
  if (p.session.empty()) return kDeviceBadReply;
  r = OpenStream(handle, k.second, window, reply.get(), login, &p.play);
  if (r != kDeviceOk) {
    // The device has already started the session, so it is told to end it before the error is
    // returned.
    EndPlayback(p);
    return r;
  }
  // Returns the new playback id rather than kDeviceOk.
  return Lib().plays.AddPlayback(std::move(p));
}

int P2PTandu_StopPlayback(int playback) {
  Playback p;
  if (!Lib().plays.TakePlayback(playback, &p)) return kDeviceOk;  // unknown or closed: ignored
  p.play->Stop();
  EndPlayback(p);
  return kDeviceOk;
}

int P2PTandu_ControlPlayback(int playback, int value) {
  Playback p;
  // A value outside the control range and an unknown id both give kDeviceBadArgument.
  if (value < kPause || value > kLastControl || !Lib().plays.FindPlayback(playback, &p))
    return kDeviceBadArgument;
  Json request = DeviceCommand("tandu.playback_control", p.token);
  cJSON_AddStringToObject(request.get(), "session", p.session.c_str());
  cJSON_AddNumberToObject(request.get(), "value", value);
  Json reply;
  const int r = DeviceCall(Lib().devices, {p.handle, p.key}, p.port, request.get(), &reply);
  if (r != kDeviceOk) return r;
  // The local drawing changes only after the device accepted the request. Values other than pause
  // and resume leave it as it is.
  if (value == kPause) p.play->SetPaused(true);
  if (value == kResume) p.play->SetPaused(false);
  return kDeviceOk;
}

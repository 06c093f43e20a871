// The device calls: login, device information, record queries and alarms,
// each a device command on the local port the login went through.
#include <string>

#include "p2ptandu/P2PTandu.h"
#include "p2ptandu/device_commands.h"
#include "p2ptandu/library_state.h"

using namespace p2ptandu;

namespace {

constexpr size_t kTimeTextMax = 15;
constexpr size_t kQueryTextMax = 63;

// A device key must be non-null and non-empty; the handle is checked apart, by Known.
bool ValidKey(const char* key) { return key && *key; }

DeviceSessions::Key KeyOf(int handle, const char* key) {
  // Keys are cut to P2PTANDU_KEY_MAX bytes here, so the same key given twice finds the same login
  // and requests in DeviceSessions.
  return {handle, Text(key, P2PTANDU_KEY_MAX)};
}

// Runs one command for a logged-in device on a worker and answers it with
// `event` (param = channel): status 0 and the reply's text, or the failure
// code and the key.
int AnswerLater(int handle, const char* key, int event, int channel, Json request) {
  if (!Known(handle) || !ValidKey(key)) return kDeviceBadArgument;
  const DeviceSessions::Key k = KeyOf(handle, key);
  DeviceLogin login;
  if (!Lib().devices.Login(k, &login)) return kDeviceNotLoggedIn;
  // The token is copied from the login at call time, so a later login does not change requests
  // already queued.
  cJSON_AddStringToObject(request.get(), "token", login.token.c_str());
  // The move-only request is held through a shared_ptr so that the closure stays copyable.
  auto shared = std::make_shared<Json>(std::move(request));
  Lib().tasks.Run(handle, [k, event, channel, port = login.port, shared] {
    Json reply;
    const int r = DeviceCall(Lib().devices, k, port, shared->get(), &reply);
    // An OK reply with nothing to print counts as kDeviceBadReply; on any failure the event text
    // is the device key instead of an answer.
    std::string text = r == kDeviceOk ? AnswerText(reply.get()) : "";
    if (text.empty())
      Post(k.first, event, channel, r == kDeviceOk ? kDeviceBadReply : r, k.second);
    else
      Post(k.first, event, channel, kDeviceOk, std::move(text));
  });
  // kDeviceOk here means only that the command was queued; its outcome comes with the event.
  return kDeviceOk;
}

void Logout(const DeviceSessions::Key& k, int port, const std::string& token) {
  Json request = DeviceCommand("tandu.logout", token);
  Json reply;
  // The device's answer to the logout is not looked at.
  DeviceCall(Lib().devices, k, port, request.get(), &reply);
}

}  // namespace

int p2ptandu::CallLoggedIn(const DeviceSessions::Key& key, Json request, Json* reply,
                           DeviceLogin* login) {
  // Fails without a counted login; on success *login holds a copy, so its port and token stay
  // usable after the sessions' lock is released.
  if (!Lib().devices.Login(key, login)) return kDeviceNotLoggedIn;
  cJSON_AddStringToObject(request.get(), "token", login->token.c_str());
  return DeviceCall(Lib().devices, key, login->port, request.get(), reply);
}

int P2PTandu_LoginDevice(int handle, const char* key, int local_port, const char* user,
                         const char* password) {
  // Ports outside 1 to 65535 are refused before any connection is tried.
  if (!Known(handle) || !ValidKey(key) || local_port <= 0 || local_port > 65535)
    return kDeviceBadArgument;
  const DeviceSessions::Key k = KeyOf(handle, key);
  // Through a connection of the handle only once it is up; any other port
  // is the device's command service itself.
  const int connection = Lib().connections.PortState(handle, local_port);
  // PortState 0 ends the login as unreachable; 1 later marks the login as forwarded.
  if (connection == 0) return kDeviceUnreachable;
  Json request = DeviceCommand("tandu.login", "");
  // User and password are cut to 119 bytes each, in the request and in the stored login alike.
  cJSON_AddStringToObject(request.get(), "user", Text(user, 119).c_str());
  cJSON_AddStringToObject(request.get(), "pass", Text(password, 119).c_str());
  Json reply;
  const int r = DeviceCall(Lib().devices, k, local_port, request.get(), &reply);
  if (r != kDeviceOk) return r;
  // A token longer than 128 bytes reads as empty, so the login then fails with kDeviceBadReply.
  const std::string token = Member(reply.get(), "token", 128);
  if (token.empty()) return kDeviceBadReply;
  DeviceLogin login;
  login.port = local_port;
  login.token = token;
  login.user = Text(user, 119);
  login.password = Text(password, 119);
  login.forwarded = connection == 1;
  std::string replaced;
  // A previous login on the same port has its token handed back: a second login on port 7000 logs
  // out the first token while the count becomes 2.
  Lib().devices.AddLogin(k, login, &replaced);
  if (!replaced.empty()) Logout(k, local_port, replaced);  // one token per device is kept
  return kDeviceOk;
}

int P2PTandu_LogoutDevice(int handle, const char* key) {
  if (!Known(handle) || !ValidKey(key)) return kDeviceBadArgument;
  const DeviceSessions::Key k = KeyOf(handle, key);
  int port = 0;
  std::string last;
  // Only the last of several logins sends tandu.logout: with a count of 2 the first call lowers it
  // to 1 and leaves the token valid.
  if (!Lib().devices.RemoveLogin(k, &port, &last)) return kDeviceNotLoggedIn;
  if (!last.empty()) Logout(k, port, last);
  return kDeviceOk;
}

int P2PTandu_GetDevInfo(int handle, const char* key) {
  if (!Known(handle) || !ValidKey(key)) return kDeviceBadArgument;
  const DeviceSessions::Key k = KeyOf(handle, key);
  DeviceLogin login;
  // Without a login the failure still arrives as the event, and the call itself returns kDeviceOk.
  if (!Lib().devices.Login(k, &login)) {
    Post(handle, P2PTANDU_EV_DEVICE_INFO, 0, kDeviceNotLoggedIn, k.second);
    return kDeviceOk;
  }
  // The login is copied into the worker, so a logout meanwhile does not change the port or token
  // it uses.
  Lib().tasks.Run(handle, [k, login] {
    Json request = DeviceCommand("tandu.devinfo", login.token);
    Json reply;
    const int r = DeviceCall(Lib().devices, k, login.port, request.get(), &reply);
    std::string text = r == kDeviceOk ? DeviceInfoText(reply.get()) : "";
    if (text.empty())
      Post(k.first, P2PTANDU_EV_DEVICE_INFO, 0, r == kDeviceOk ? kDeviceBadReply : r, k.second);
    else
      Post(k.first, P2PTANDU_EV_DEVICE_INFO, 0, kDeviceOk, std::move(text));
  });
  return kDeviceOk;
}

int P2PTandu_StopDevice(int handle, const char* key) {
  if (!Known(handle) || !ValidKey(key)) return kDeviceBadArgument;
  // Ends the device's requests now running; the login and later requests are left as they are.
  Lib().devices.CancelDevice(KeyOf(handle, key));
  return kDeviceOk;
}

int P2PTandu_QueryRecord(int handle, const char* key, int channel, const char* start,
                         const char* end) {
  Json request = DeviceCommand("tandu.record_list", "");
  cJSON_AddNumberToObject(request.get(), "chlid", channel);
  cJSON_AddStringToObject(request.get(), "start", Text(start, kTimeTextMax).c_str());
  cJSON_AddStringToObject(request.get(), "end", Text(end, kTimeTextMax).c_str());
  return AnswerLater(handle, key, P2PTANDU_EV_RECORDS, channel, std::move(request));
}

int P2PTandu_QueryRecordStatus(int handle, const char* key, int channel, const char* text) {
  Json request = DeviceCommand("tandu.record_status", "");
  cJSON_AddNumberToObject(request.get(), "chlid", channel);
  cJSON_AddStringToObject(request.get(), "text", Text(text, kQueryTextMax).c_str());
  return AnswerLater(handle, key, P2PTANDU_EV_RECORD_STATUS, channel, std::move(request));
}

int P2PTandu_StartListenAlarm(int handle, const char* key, int channel) {
  if (!Known(handle) || !ValidKey(key)) return kDeviceBadArgument;
  const DeviceSessions::Key k = KeyOf(handle, key);
  DeviceLogin login;
  if (!Lib().devices.Login(k, &login)) return kDeviceNotLoggedIn;
  // Alarm events carry the channel as param, and the device key instead of text on failure.
  return Lib().alarms.Start(
      Alarms::Key{handle, k.second, channel}, login.port, login.token, Lib().devices,
      [](const Alarms::Key& a, int code, const std::string& text) {
        Post(std::get<0>(a), P2PTANDU_EV_ALARM, std::get<2>(a), code,
             code == kDeviceOk ? text : std::get<1>(a));
      });
}

int P2PTandu_StopListenAlarm(int handle, const char* key, int channel) {
  if (!ValidKey(key)) return kDeviceBadArgument;
  Lib().alarms.Stop(Alarms::Key{handle, Text(key, P2PTANDU_KEY_MAX), channel});
  return kDeviceOk;
}

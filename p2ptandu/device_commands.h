#pragma once
// The library's side of the device commands: one request on a fresh link to
// the device's command port, the reply's "res" turned into the call's code,
// and the replies reshaped into the texts the events carry.
#include <string>

#include "p2ptandu/device_link.h"
#include "p2ptandu/device_sessions.h"

namespace p2ptandu {

constexpr int kDeviceConnectMs = 3000;
constexpr int kDeviceReplyMs = 5000;

// {"msg": msg} with "token" when one is given.
Json DeviceCommand(const char* msg, const std::string& token);
// The code of a reply: 0 for "res" 200, else a DeviceResult.
int ReplyCode(const cJSON* reply);
// Sends the request to 127.0.0.1:port and reads its reply, registered with
// the sessions so that StopDevice ends it. The reply is set on 0 and on a
// refusal.
int DeviceCall(DeviceSessions& sessions, const DeviceSessions::Key& key, int port,
               const cJSON* request, Json* reply);
// The device-information text of event 0x101, empty when the reply lacks
// what it needs.
std::string DeviceInfoText(const cJSON* reply);
// A reply printed compactly without its "msg" and "res" (events 0x102 to 0x104).
std::string AnswerText(const cJSON* reply);
// The string member; empty when absent or longer than `max` bytes.
std::string Member(const cJSON* object, const char* name, size_t max);

}  // namespace p2ptandu

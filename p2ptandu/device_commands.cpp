/*
 * Builds the JSON requests sent to a device, runs one request-reply exchange over a fresh
 * DeviceLink, and turns the replies into texts for callers. DeviceCall registers the link with the
 * device's sessions for the length of the exchange and unregisters it however the exchange ends. A
 * refused registration answers kDeviceStopped. Replies map from their "res" member to the kDevice
 * codes. The text builders copy only the expected members, capping string lengths, and give an
 * empty text when any member is missing or has the wrong type.
 */
#include "p2ptandu/device_commands.h"

#include <cstring>

namespace p2ptandu {
namespace {

constexpr size_t kTextMax = 239;
constexpr int kMaxChannels = 64;

// Copies a string member, cut to at most max bytes. False when the member is absent, not a string,
// or could not be added.
bool AddString(cJSON* to, const char* name, const cJSON* from, size_t max) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(from, name);
  if (!cJSON_IsString(item)) return false;
  const std::string text(item->valuestring, strnlen(item->valuestring, max));
  return cJSON_AddStringToObject(to, name, text.c_str()) != nullptr;
}

// Copies a number member as its integer value, so 2.7 is stored as 2.
bool AddInt(cJSON* to, const char* name, const cJSON* from) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(from, name);
  if (!cJSON_IsNumber(item)) return false;
  return cJSON_AddNumberToObject(to, name, item->valueint) != nullptr;
}

// An empty text stands for a failed print.
std::string Print(const cJSON* j) {
  char* printed = cJSON_PrintUnformatted(j);
  if (!printed) return "";
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

}  // namespace

Json DeviceCommand(const char* msg, const std::string& token) {
  Json j(cJSON_CreateObject());
  cJSON_AddStringToObject(j.get(), "msg", msg);
  // An empty token is left out of the request.
  if (!token.empty()) cJSON_AddStringToObject(j.get(), "token", token.c_str());
  return j;
}

// A reply without a numeric res is bad. 200, 401 and 403 have their own codes; any other res is a
// rejection.
int ReplyCode(const cJSON* reply) {
  const cJSON* res = cJSON_GetObjectItemCaseSensitive(reply, "res");
  if (!cJSON_IsNumber(res)) return kDeviceBadReply;
  switch (res->valueint) {
    case 200: return kDeviceOk;
    case 401: return kDeviceRefused;
    case 403: return kDeviceNotLoggedIn;
    default: return kDeviceRejected;
  }
}

int DeviceCall(DeviceSessions& sessions, const DeviceSessions::Key& key, int port,
               const cJSON* request, Json* reply) {
  // The port is checked before any link is made.
  if (port <= 0 || port > 65535) return kDeviceUnreachable;
  auto link = std::make_shared<DeviceLink>(port);
  // A link the sessions refuse is never opened.
  if (!sessions.Track(key, link)) return kDeviceStopped;
  int r = link->Open(kDeviceConnectMs);
  // Each step runs only if the one before answered kDeviceOk, so the first failure code is the one
  // returned.
  if (r == kDeviceOk) r = link->Send(request);
  Json answer;
  if (r == kDeviceOk) r = link->Receive(&answer, kDeviceReplyMs);
  // Untracked whatever the outcome, before the reply is judged.
  sessions.Untrack(key, link);
  if (r != kDeviceOk) return r;
  r = ReplyCode(answer.get());
  // A refusal hands over its reply as well; any other outcome leaves *reply as it was.
  if (r == kDeviceOk || r == kDeviceRefused) *reply = std::move(answer);
  return r;
}

std::string DeviceInfoText(const cJSON* reply) {
  Json out(cJSON_CreateObject());
  cJSON* o = out.get();
  // Every top-level member must be present with its type; a single one missing empties the whole
  // text.
  if (!AddString(o, "dev_id", reply, kTextMax) || !AddInt(o, "status", reply) ||
      !AddString(o, "name", reply, kTextMax) || !AddString(o, "vendor", reply, kTextMax) ||
      !AddString(o, "model", reply, kTextMax) || !AddInt(o, "dev_port", reply) ||
      !AddInt(o, "dev_http_port", reply))
    return "";
  const cJSON* channels = cJSON_GetObjectItemCaseSensitive(reply, "channels");
  if (!cJSON_IsArray(channels)) return "";
  cJSON* list = cJSON_AddArrayToObject(o, "channels");
  int count = 0;
  const cJSON* ch = nullptr;
  cJSON_ArrayForEach(ch, channels) {
    // At most 64 channels are copied; the 65th and later are left out.
    if (count++ == kMaxChannels) break;
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddItemToArray(list, entry);
    // A channel's name is cut at 63 bytes and its uid at 239; one bad channel empties the whole
    // text.
    if (!AddString(entry, "uid", ch, kTextMax) || !AddString(entry, "name", ch, 63) ||
        !AddInt(entry, "ptz", ch) || !AddInt(entry, "chlid", ch))
      return "";
  }
  return Print(o);
}

// The whole reply without its msg and res members; empty if it cannot be copied.
std::string AnswerText(const cJSON* reply) {
  Json copy(cJSON_Duplicate(reply, true));
  if (!copy) return "";
  cJSON_DeleteItemFromObjectCaseSensitive(copy.get(), "msg");
  cJSON_DeleteItemFromObjectCaseSensitive(copy.get(), "res");
  return Print(copy.get());
}

std::string Member(const cJSON* object, const char* name, size_t max) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!cJSON_IsString(item)) return "";
  // A cut token or path would name something else: refused, not shortened.
  const size_t length = strnlen(item->valuestring, max + 1);
  return length > max ? "" : std::string(item->valuestring, length);
}

}  // namespace p2ptandu

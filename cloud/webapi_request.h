#pragma once
// The web-API envelope: a JSON object with "msg", "timestamp" and "app_key"
// first, the command's members after, signed with an MD5 "key" that mixes in
// the application secret; one POST per request, one event per outcome.
#include <cjson/cJSON.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "cloud/cloud_ctx.h"

// Status of the event of a request that could not be built (a protected
// member refused, an upload text that does not parse): nothing was sent.
constexpr int CLOUD_STATUS_NOT_BUILT = -2;

struct cjson_deleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using cjson_ptr = std::unique_ptr<cJSON, cjson_deleter>;

// md5 hex of msg|app_key|time|secret, then "|" and each tail item.
std::string cloud_signature(const std::string& msg, const std::string& app_key, int32_t time,
                            const std::string& secret, std::initializer_list<std::string> tails);
// RSA-protected base64 form of text with the cloud key; "" when refused.
std::string cloud_protect(const std::string& text);
// A fresh session key (32 lower-case hex digits from the kernel) stored in the
// context; returns its protected form for "pkey_pass" ("" when refused).
std::string cloud_new_session_key(cloud_ctx* ctx);

class cloud_request {
 public:
  // Reads the clock once: "timestamp" and the signed time are that reading.
  cloud_request(const cloud_ctx& ctx, const char* msg);
  cloud_request& text(const char* name, const std::string& value);
  cloud_request& number(const char* name, int value);
  cloud_request& key(std::initializer_list<std::string> tails);
  // A member whose protected form was refused ("") fails the request.
  cloud_request& protected_text(const char* name, const std::string& value);
  void fail() { failed_ = true; }
  bool built() const { return root_ && !failed_; }
  std::string print(bool compact) const;
  const char* msg() const { return msg_.c_str(); }

 private:
  cjson_ptr root_;
  std::string msg_, app_key_, secret_;
  int32_t time_;
  bool failed_ = false;
};

// A 200 reply: body and length (valid until the next request).
struct cloud_reply {
  const char* body = nullptr;
  int length = 0;
};

void cloud_report(cloud_ctx* ctx, int event, int status, int param = 0,
                  const void* data = nullptr, int length = 0);
// Sends the request; true with the reply on HTTP 200. Otherwise the event is
// reported: CLOUD_STATUS_NOT_BUILT, -1 for a transport failure, or the HTTP
// status; *status (when given) holds the same.
bool cloud_post(cloud_ctx* ctx, const char* url, const cloud_request& request, int event,
                cloud_reply* reply, bool compact = false, int* status = nullptr);
// Parses a reply body: one JSON object, nothing but white space after it and
// no NUL inside; null otherwise.
cjson_ptr cloud_parse(const cloud_reply& reply);
// Reports the indented print of a document as the event's data; false (and
// nothing reported) when it cannot be printed.
bool cloud_report_json(cloud_ctx* ctx, int event, const cJSON* doc);

// A string member into out (size bytes): -1 when missing, not a string or not
// shorter than size; an empty string clears out.
int json_get_string(char* out, int size, const cJSON* object, const char* name);
// A number member as an integer: -1 when missing or not a number (out untouched).
int json_get_int(int* out, const cJSON* object, const char* name);
// True when each named member that is present passes `is` (cJSON_IsArray...).
bool json_members_are(const cJSON* object, std::initializer_list<const char*> names,
                      cJSON_bool (*is)(const cJSON*));

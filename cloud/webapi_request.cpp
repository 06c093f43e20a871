/*
 * Builds, signs, sends and reads the cloud web-API requests. cloud_request gathers members into
 * one cJSON root and keeps any failed add in failed_, so cloud_post sends nothing and reports
 * CLOUD_STATUS_NOT_BUILT. key() signs with the msg and clock reading taken at construction. On
 * HTTP 200 cloud_post hands back a reply that points into ctx->http's buffer; cloud_parse then
 * checks it is one object, and json_get_string and json_get_int read its members. Any other
 * outcome reaches ctx->result once through cloud_report.
 */
#include "cloud/webapi_request.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cloud/crypto/md5.h"
#include "cloud/crypto/rsa.h"
#include "sdk/net/httpcli.h"

std::string cloud_signature(const std::string& msg, const std::string& app_key, int32_t time,
                            const std::string& secret, std::initializer_list<std::string> tails) {
  // Example: msg "a", app_key "k", time 5, secret "s", tails {"u"} hashes "a|k|5|s|u".
  std::string text = msg + "|" + app_key + "|" + std::to_string(time) + "|" + secret;
  for (const auto& tail : tails) text += "|" + tail;
  return md5_hex(text);
}

std::string cloud_protect(const std::string& text) {
  char out[kRsaTextCapacity] = {};
  // A zero or negative length from the encryptor yields "".
  if (rsa_encrypt_base64(text.c_str(), out) <= 0) return "";
  return out;
}

std::string cloud_new_session_key(cloud_ctx* ctx) {
  unsigned char raw[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop continues until all 16 arrive; EINTR
  // is retried, while any other error or a zero return gives "" and leaves ctx->session_key
  // unchanged.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += size_t(n);
  }
  char hex[33];
  // Each byte becomes two digits. Size 3 leaves room for the NUL, which the next byte overwrites;
  // the last byte's NUL lands in hex[32].
  for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
  // The key is stored even when protection then fails; protected_text turns that "" into a failed
  // request.
  cloud_copy(ctx->session_key, hex);
  return cloud_protect(hex);
}

cloud_request::cloud_request(const cloud_ctx& ctx, const char* msg)
    : root_(cJSON_CreateObject()), msg_(msg), app_key_(ctx.app_key), secret_(ctx.app_secret) {
  const time_t now = std::time(nullptr);
  // The reading wraps to 32 bits: 2147483648 signs as -2147483648, while "timestamp" keeps the
  // full value.
  time_ = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now)));
  text("msg", msg_);
  // Whole seconds; cJSON prints an integral number without a fraction.
  if (root_ && !cJSON_AddNumberToObject(root_.get(), "timestamp", double(now))) failed_ = true;
  text("app_key", app_key_);
}

cloud_request& cloud_request::text(const char* name, const std::string& value) {
  // A failure sticks: later members are still added, but built() stays false.
  if (!root_ || !cJSON_AddStringToObject(root_.get(), name, value.c_str())) failed_ = true;
  return *this;
}

cloud_request& cloud_request::number(const char* name, int value) {
  if (!root_ || !cJSON_AddNumberToObject(root_.get(), name, value)) failed_ = true;
  return *this;
}

cloud_request& cloud_request::key(std::initializer_list<std::string> tails) {
  return text("key", cloud_signature(msg_, app_key_, time_, secret_, tails));
}

cloud_request& cloud_request::protected_text(const char* name, const std::string& value) {
  if (value.empty()) failed_ = true;
  return text(name, value);
}

std::string cloud_request::print(bool compact) const {
  if (!root_) return "";
  char* printed = compact ? cJSON_PrintUnformatted(root_.get()) : cJSON_Print(root_.get());
  if (!printed) return "";
  std::string out(printed);
  cJSON_free(printed);
  return out;
}

void cloud_report(cloud_ctx* ctx, int event, int status, int param, const void* data,
                  int length) {
  // With no callback set, the report is dropped; handle is always 0.
  if (ctx->result) ctx->result(ctx->result_context, 0, event, status, param, data, length);
}

bool cloud_post(cloud_ctx* ctx, const char* url, const cloud_request& request, int event,
                cloud_reply* reply, bool compact, int* status) {
  int outcome = CLOUD_STATUS_NOT_BUILT;
  // An unbuilt request prints nothing, so the empty body skips the POST and reports
  // CLOUD_STATUS_NOT_BUILT.
  std::string body = request.built() ? request.print(compact) : std::string();
  // The length travels as an int, so a body of INT32_MAX bytes or more is not sent.
  if (!body.empty() && body.size() < size_t(INT32_MAX)) {
    int rc = onvif_httpcli_post_json(ctx->http, url, body.c_str(), int(body.size()));
    // A nonzero return from the HTTP client is a transport failure (-1); otherwise the server's
    // status decides.
    outcome = rc != 0 ? -1 : ctx->http->status;
    if (outcome == 200) {
      // The reply borrows ctx->http's buffer; nothing is reported here, and the caller reports
      // after reading it.
      reply->body = ctx->http->body.get();
      reply->length = int(ctx->http->received);
      if (status) *status = 200;
      return true;
    }
  }
  if (status) *status = outcome;
  cloud_report(ctx, event, outcome);
  return false;
}

cjson_ptr cloud_parse(const cloud_reply& reply) {
  if (!reply.body || reply.length <= 0) return nullptr;
  const size_t length = size_t(reply.length);
  // A NUL would end the text early and hide what follows it.
  if (std::memchr(reply.body, '\0', length)) return nullptr;
  const char* end = nullptr;
  cjson_ptr doc(cJSON_ParseWithLengthOpts(reply.body, length, &end, false));
  if (!doc || !cJSON_IsObject(doc.get()) || !end) return nullptr;
  // Only white space may follow the object: "{}\n" parses, "{} x" is refused.
  for (const char* p = end; p < reply.body + length; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return nullptr;
  return doc;
}

bool cloud_report_json(cloud_ctx* ctx, int event, const cJSON* doc) {
  char* printed = cJSON_Print(doc);
  if (!printed) return false;
  // The length excludes the NUL.
  cloud_report(ctx, event, 0, 0, printed, int(std::strlen(printed)));
  cJSON_free(printed);
  return true;
}

int json_get_string(char* out, int size, const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!out || size <= 0 || !cJSON_IsString(item) || !item->valuestring) return -1;
  size_t n = std::strlen(item->valuestring);
  // The terminator needs a byte too: size 240 takes at most 239 characters, and memcpy copies them
  // with the NUL.
  if (n >= size_t(size)) return -1;
  std::memcpy(out, item->valuestring, n + 1);
  return 0;
}

int json_get_int(int* out, const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!out || !cJSON_IsNumber(item)) return -1;
  *out = item->valueint;  // cJSON saturates values outside the int range
  return 0;
}

bool json_members_are(const cJSON* object, std::initializer_list<const char*> names,
                      cJSON_bool (*is)(const cJSON*)) {
  for (const char* name : names) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    // Absent members pass; only present ones must be of the type.
    if (item && !is(item)) return false;
  }
  return true;
}

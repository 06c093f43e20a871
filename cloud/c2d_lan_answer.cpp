#include "cloud/c2d_lan_answer.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

namespace {

// A member that is there with a value (null counts as absent).
const cJSON* member(const cJSON* json, const char* name) {
  const cJSON* m = cJSON_GetObjectItemCaseSensitive(json, name);
  return m && !cJSON_IsNull(m) ? m : nullptr;
}

bool is_text(const cJSON* m, const char* text) {
  return cJSON_IsString(m) && m->valuestring && std::strcmp(m->valuestring, text) == 0;
}

// A request has no "res" at all. A search request holds nothing but the
// command and its session; a bind request carries the cloud user's
// credentials, which no camera sends back.
bool is_request(const cJSON* json, bool bind) {
  if (cJSON_GetObjectItemCaseSensitive(json, "res")) return false;
  if (bind) {
    return cJSON_GetObjectItemCaseSensitive(json, "bind_user") ||
           cJSON_GetObjectItemCaseSensitive(json, "bind_pass");
  }
  for (const cJSON* m = json->child; m; m = m->next)
    if (!m->string || (std::strcmp(m->string, "msg") != 0 && std::strcmp(m->string, "sess") != 0))
      return false;
  return true;
}

}  // namespace

bool c2d_lan_answer(const cJSON* json, const char* msg, const std::string& session,
                    const char* device_id, int* status) {
  if (!cJSON_IsObject(json)) return false;
  // The exchange's session ties an answer to it, whatever device answers (a
  // bind goes to every camera of the network) and whatever it names itself;
  // without one, the answer names the command, and a bind answer naming
  // another device answers another bind.
  const cJSON* sess = member(json, "sess");
  const cJSON* id = member(json, "dev_id");
  if (sess) {
    if (!is_text(sess, session.c_str())) return false;
  } else if (!is_text(cJSON_GetObjectItemCaseSensitive(json, "msg"), msg) ||
             (device_id && id && !is_text(id, device_id))) {
    return false;
  }
  if (is_request(json, device_id != nullptr)) return false;
  const cJSON* res = member(json, "res");
  *status = cJSON_IsNumber(res) ? res->valueint : -1;
  return true;
}

bool c2d_lan_datagram_answer(const char* text, size_t length, const char* msg,
                             const std::string& session, const char* device_id, int* status) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_ParseWithLength(text, length), cJSON_Delete);
  return c2d_lan_answer(json.get(), msg, session, device_id, status);
}

// libFuzzer target: cloud replies as JSON text into the list walks (decrypt
// and upload forms) and the two serial readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/cloud_cmd.h"
#include "cloud/webapi_lists.h"
#include "cloud/webapi_protect.h"
#include "cloud/webapi_request.h"

namespace {

int events = 0;
int last_status = 0;

void count(void*, intptr_t, int event, int status, int, const void*, int) {
  ++events;
  last_status = status;
  if (event != ZR_CLOUD_SYNC_SP) __builtin_trap();  // not ready: nothing is fetched
}

void print_and_free(cJSON* doc) {
  char* printed = cJSON_Print(doc);
  cJSON_free(printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* key = "0123456789abcdef0123456789abcdef";
  if (cjson_ptr doc = cjson_ptr(cJSON_ParseWithLength(text.data(), text.size()))) {
    cloud_decrypt_array(doc.get(), "devs", {"dev_id", "dev_user", "dev_pass"}, key);
    zr_c2s_decrypt_cam_groups(doc.get(), {"devid", "dev_user", "dev_pass"}, key);
    cloud_decrypt_members(doc.get(), {"dev_user", "dev_pass"}, key);
    print_and_free(doc.get());
  }
  if (cjson_ptr doc = cjson_ptr(cJSON_ParseWithLength(text.data(), text.size()))) {
    cloud_protect_dev_list(doc.get());
    cloud_protect_cam_list(doc.get());
    print_and_free(doc.get());
  }

  cloud_ctx ctx;  // never ready: the readers start no request
  ctx.result = count;
  events = 0;
  ctx.dev_list_sn = 7;
  zr_c2s_on_camlist_sn(&ctx, text.data(), int(text.size()));
  if (events != 0) __builtin_trap();
  zr_c2s_on_list_sn_sp(&ctx, text.data(), int(text.size()), 1);
  if (events > 1 || (events == 1 && (last_status < 0 || last_status > 3))) __builtin_trap();
  return 0;
}

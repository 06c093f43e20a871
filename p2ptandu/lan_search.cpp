#include "p2ptandu/lan_search.h"

#include <atomic>
#include <mutex>
#include <string>

#include <cjson/cJSON.h>

#include "cloud/c2d_lan.h"
#include "cloud/cloud_cmd.h"
#include "p2ptandu/device_link.h"
#include "p2ptandu/library_state.h"

namespace p2ptandu {
namespace {

std::mutex g_lock;  // start and stop, one at a time
std::atomic<int> g_handle{0};
cloud_ctx g_ctx;    // only its result function and session id are used

// A camera's answer, reprinted: answers that are not JSON objects are dropped.
void OnAnswer(void*, intptr_t, int event, int, int, const void* data, int length) {
  const int handle = g_handle.load();
  if (event != ZR_CLOUD_SEARCH_LOCAL_DEVICE || !handle || !data || length <= 0) return;
  Json answer(cJSON_ParseWithLength(static_cast<const char*>(data), static_cast<size_t>(length)));
  if (!answer || !cJSON_IsObject(answer.get())) return;
  char* printed = cJSON_PrintUnformatted(answer.get());
  if (printed) Post(handle, P2PTANDU_EV_GENERAL, 0, 0, printed);
  cJSON_free(printed);
}

}  // namespace

void StartLanSearch(int handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  zr_c2d_stop_all();
  g_handle = handle;
  g_ctx.result = &OnAnswer;
  g_ctx.result_context = nullptr;
  zr_c2d_start_search(&g_ctx);
}

void StopLanSearch(int handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (handle && g_handle.load() != handle) return;
  zr_c2d_stop_all();
  g_handle = 0;
}

}  // namespace p2ptandu

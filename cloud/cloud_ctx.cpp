/*
 * Copies and merges cloud contexts for a command run off the context lock. A command runs on a
 * copy, and merge then takes back only the fields the command changed that the shared context has
 * not changed meanwhile. The user, password, device URL and ready flag are read and written under
 * the target's identity lock, so cloud_ctx_identity reads a consistent set from other threads.
 */
#include "cloud/cloud_ctx.h"

#include <cstring>

namespace {

// One field of a merge: what the command changed, unless the target changed it too.
template <size_t N>
void merge_text(char (&to)[N], const char (&before)[N], const char (&after)[N]) {
  // For example, before "", after "x": a target still holding "" takes "x", one holding "y" keeps
  // "y".
  if (std::strncmp(after, before, N) != 0 && std::strncmp(to, before, N) == 0) cloud_copy(to, after);
}
void merge_number(int* to, int before, int after) {
  if (after != before && *to == before) *to = after;
}

}  // namespace

// Copies at most size minus one bytes and zero-fills the rest; a null text gives an empty field, a
// null field or zero size does nothing.
void cloud_copy_bounded(char* field, size_t size, const char* text) {
  if (!field || size == 0) return;
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(field, text, n);
  std::memset(field + n, 0, size - n);
}

cloud_identity cloud_ctx_identity(cloud_ctx* ctx) {
  std::lock_guard<std::mutex> lock(ctx->identity_lock);
  cloud_identity id;
  id.user = ctx->user;
  id.password = ctx->password;
  id.device_url = ctx->device_url;
  id.ready = ctx->ready.load() != 0;
  return id;
}

void cloud_ctx_set_credentials(cloud_ctx* ctx, const char* user, const char* password) {
  std::lock_guard<std::mutex> lock(ctx->identity_lock);
  cloud_copy(ctx->user, user);
  cloud_copy(ctx->password, password);
}

void cloud_ctx_set_device_url(cloud_ctx* ctx, const char* url) {
  std::lock_guard<std::mutex> lock(ctx->identity_lock);
  cloud_copy(ctx->device_url, url);
}

// The user-API URL, HTTP client and result callback keep their values; both list serials go to -1.
void cloud_ctx_clear_login(cloud_ctx* ctx, const char* app_key, const char* app_secret) {
  {
    std::lock_guard<std::mutex> lock(ctx->identity_lock);
    cloud_copy(ctx->user, "");
    cloud_copy(ctx->password, "");
    cloud_copy(ctx->device_url, "");
    ctx->ready.store(0);
  }
  cloud_copy(ctx->app_key, app_key);
  cloud_copy(ctx->app_secret, app_secret);
  cloud_copy(ctx->access_url, "");
  cloud_copy(ctx->session_key, "");
  cloud_copy(ctx->session_id, "");
  ctx->poll_countdown = 0;
  ctx->dev_list_sn = -1;
  ctx->cam_list_sn = -1;
}

// Only the target's identity lock is taken; the source is read as it stands.
void cloud_ctx_copy(cloud_ctx* to, const cloud_ctx& from) {
  {
    std::lock_guard<std::mutex> lock(to->identity_lock);
    cloud_copy(to->user, from.user);
    cloud_copy(to->password, from.password);
    cloud_copy(to->device_url, from.device_url);
    to->ready.store(from.ready.load());
  }
  cloud_copy(to->app_key, from.app_key);
  cloud_copy(to->app_secret, from.app_secret);
  cloud_copy(to->access_url, from.access_url);
  cloud_copy(to->user_api_url, from.user_api_url);
  cloud_copy(to->session_key, from.session_key);
  cloud_copy(to->session_id, from.session_id);
  to->dev_list_sn = from.dev_list_sn;
  to->cam_list_sn = from.cam_list_sn;
  to->poll_countdown = from.poll_countdown;
  to->http = from.http;
  to->result = from.result;
  to->result_context = from.result_context;
}

void cloud_ctx_merge(cloud_ctx* to, const cloud_ctx& before, const cloud_ctx& after) {
  {
    std::lock_guard<std::mutex> lock(to->identity_lock);
    merge_text(to->device_url, before.device_url, after.device_url);
    const int ready_before = before.ready.load(), ready_after = after.ready.load();
    // The ready flag follows the same rule as the texts.
    if (ready_after != ready_before && to->ready.load() == ready_before) to->ready.store(ready_after);
  }
  merge_text(to->access_url, before.access_url, after.access_url);
  merge_text(to->session_key, before.session_key, after.session_key);
  merge_text(to->session_id, before.session_id, after.session_id);
  merge_number(&to->dev_list_sn, before.dev_list_sn, after.dev_list_sn);
  merge_number(&to->cam_list_sn, before.cam_list_sn, after.cam_list_sn);
  merge_number(&to->poll_countdown, before.poll_countdown, after.poll_countdown);
}

#include "cloud/cloud_ctx.h"

#include <cstring>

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

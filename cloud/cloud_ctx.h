#pragma once
// The web-API context every cloud command runs with: credentials, the
// application key and secret, the service addresses, the per-request session
// key, the list serials and the HTTP client.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct onvif_httpcli;

// Where command outcomes go: (context, handle, event, status, parameter, data, length).
using cloud_result_fn = void (*)(void* context, intptr_t handle, int event, int status,
                                 int param, const void* data, int length);

struct cloud_ctx {
  char user[64] = {};
  char password[64] = {};  // needed for signatures; never traced or logged
  char app_key[512] = {};
  char app_secret[124] = {};  // mixed into signatures, never sent
  char access_url[512] = {};
  char device_url[512] = {};
  char user_api_url[512] = {};
  char session_key[512] = {};
  char session_id[512] = {};
  std::atomic<int> ready{0};
  int dev_list_sn = -1;
  int cam_list_sn = -1;
  int poll_countdown = 0;  // milliseconds
  onvif_httpcli* http = nullptr;
  cloud_result_fn result = nullptr;
  void* result_context = nullptr;
  // Taken, briefly, by writers of user, password and device URL and by
  // readers on other threads, so those never wait for a running command.
  std::mutex identity_lock;
};

// What another thread may read of the context.
struct cloud_identity {
  std::string user;
  std::string password;
  std::string device_url;
  bool ready = false;
};
cloud_identity cloud_ctx_identity(cloud_ctx* ctx);

// Copies text into a fixed field, cut to fit and NUL-terminated.
template <size_t N>
void cloud_copy(char (&field)[N], const char* text);
void cloud_copy_bounded(char* field, size_t size, const char* text);
template <size_t N>
void cloud_copy(char (&field)[N], const char* text) {
  cloud_copy_bounded(field, N, text);
}

// The logged-out state: credentials, key and secret, addresses (the user-API
// URL excepted), session key and id, ready flag and countdown cleared, serials
// unknown. Key and secret then take the given values.
void cloud_ctx_clear_login(cloud_ctx* ctx, const char* app_key, const char* app_secret);
// User and password as one change, under the identity lock.
void cloud_ctx_set_credentials(cloud_ctx* ctx, const char* user, const char* password);
// The device URL of a "c2s.get_access_url" reply.
void cloud_ctx_set_device_url(cloud_ctx* ctx, const char* url);
// Every field (its own lock aside) of `from` into `to`, which then shares
// `from`'s HTTP client and result callback.
void cloud_ctx_copy(cloud_ctx* to, const cloud_ctx& from);
// A command run on a copy made from `before` left `after`: each field it
// changed (access and device URLs, session key and id, ready flag, serials,
// countdown) goes into `to`, unless `to`'s own changed meanwhile too.
void cloud_ctx_merge(cloud_ctx* to, const cloud_ctx& before, const cloud_ctx& after);

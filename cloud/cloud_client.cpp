#include "cloud/cloud_client.h"

#include <utility>

#include "cloud/c2d_lan.h"

#include "cloud/cloud_result.h"
#include "cloud/cloud_settings.h"
#include "cloud/command_table.h"
#include "cloud/webapi_lists.h"
#include "platform/win32/never_destroyed.h"
#include "sdk/runtime/app_callback.h"
#include "sdk/runtime/library_life.h"
#include "sdk/runtime/trace.h"
#include "sdk/net/httpcli.h"

CCloudClient& cloud_client() {
  cloud_result_queue();  // made first, so it is freed after the client
  // Kept at exit while its threads run (a process exiting without the
  // library's stop): the exit neither waits for them nor frees what they use.
  static DestroyedUnlessInUse<CCloudClient> client;
  return *client;
}

CCloudClient::CCloudClient() {
  cloud_result_queue();
  cloud_ctx_clear_login(&ctx_, cloud_default_app_key().c_str(),
                        cloud_default_app_secret().c_str());
  cloud_copy(ctx_.user_api_url, cloud_default_user_api_url().c_str());
  ctx_.http = onvif_httpcli_create_default();
  ctx_.result = cloud_result_callback;
  ctx_.result_context = this;
  // A thread with nothing to do waits for the first command or result.
  commands_.add_watcher(this, [this] { Wake(); });
  cloud_result_queue().add_watcher(this, [this] { Wake(); });
}

CCloudClient::~CCloudClient() {
  Stop();
  cloud_result_queue().remove_watcher(this);
  Logout();
  onvif_httpcli_destroy(&ctx_.http);
}

std::unique_lock<std::mutex> CCloudClient::LockForApplication() {
  application_waiting_.fetch_add(1);
  std::unique_lock<std::mutex> lock(ctx_lock_);
  application_waiting_.fetch_sub(1);
  return lock;
}

void CCloudClient::StoreLogin(const char* server_url, const char* user, const char* password,
                              const char* app_key, const char* app_secret, int mode) {
  const auto lock = LockForApplication();
  if (logged_in_.load()) LogoutLocked();
  ++login_generation_;
  cloud_ctx_clear_login(&ctx_, "", "");
  cloud_ctx_set_credentials(&ctx_, user, password);
  cloud_copy(ctx_.app_key, app_key);
  cloud_copy(ctx_.app_secret, app_secret);
  if (server_url && *server_url) {
    cloud_copy(ctx_.user_api_url, server_url);
    if (mode == kModeWebSession) {
      cloud_copy(ctx_.access_url, server_url);
      ctx_.ready.store(1);
    }
  }
  mode_.store(mode);
  logged_in_.store(1);
}

void CCloudClient::SetLogin(const char* server_url, const char* user, const char* password,
                            const char* app_key, const char* app_secret, int mode) {
  StoreLogin(server_url, user, password, app_key, app_secret, mode);
  Wake();  // a polled login is work for thread 1
}

bool CCloudClient::HasWork(int which) {
  if (which == 2) return cloud_result_queue().size() > 0;
  return commands_.size() > 0 || (logged_in_.load() && mode_.load() == kModePoll);
}

void CCloudClient::Logout() {
  const auto lock = LockForApplication();
  LogoutLocked();
}

void CCloudClient::LogoutLocked() {
  if (!logged_in_.load()) return;
  logged_in_.store(0);
  mode_.store(kModePoll);
  ++login_generation_;
  // A command in progress finishes the request under way and reports its
  // outcome, but sends nothing more (a list fetch after a serial).
  work_.ready.store(0);
  // The queued commands go unsent with the login, each still reported once
  // (after the command in progress, so that events keep the posting order);
  // results made before stay queued and are delivered as they are.
  for (auto& cmd : commands_.take_all()) {
    if (!cloud_find_command(cmd->code)) continue;
    if (running_unlocked_)
      dropped_.push_back(std::move(cmd));
    else
      cloud_report(&ctx_, cmd->code, CLOUD_STATUS_NOT_LOGGED_IN);
  }
  // The user-API URL keeps its value.
  cloud_ctx_clear_login(&ctx_, cloud_default_app_key().c_str(),
                        cloud_default_app_secret().c_str());
}

void CCloudClient::SetAccessUrl(const char* url) {
  const auto lock = LockForApplication();
  cloud_copy(ctx_.access_url, url);
}

int CCloudClient::PostCmd(std::unique_ptr<cloud_cmd> cmd) {
  if (!cmd) return 0;
  const int code = cmd->code;
  if (commands_.push_bounded(std::move(cmd), CLOUD_COMMAND_QUEUE_MAX)) return 0;
  cloud_result_callback(this, 0, code, CLOUD_STATUS_QUEUE_FULL, 0, nullptr, 0);
  return CLOUD_STATUS_QUEUE_FULL;
}

void CCloudClient::Stop() {
  // The request in progress fails at its next wait, and no further one runs
  // until thread 1 has been joined.
  if (ctx_.http) ctx_.http->cancel.store(true);
  QRNThread::Stop();
  // The LAN threads answer into the result queue too. Nothing made before
  // the stop is delivered after it: the queued results (the ended request's
  // among them) go with the queued commands.
  zr_c2d_stop_all();
  commands_.clear();
  cloud_result_queue().clear();
  if (ctx_.http) ctx_.http->cancel.store(false);
}

void CCloudClient::StopBindBroadcast() { zr_c2d_stop_bind_user(); }

int CCloudClient::ProcessCmd() {
  for (;;) {
    // The context lock is taken before the record, so a login or logout
    // either drops it with the queue or finds it in progress; one waiting
    // for the lock goes before the next record (this thread would otherwise
    // take the lock back at once, and the queue would run under the old login).
    if (application_waiting_.load()) return 1;
    std::unique_lock<std::mutex> lock(ctx_lock_);
    if (ctx_.http && ctx_.http->cancel.load()) return 1;  // being stopped
    std::unique_ptr<cloud_cmd> cmd = commands_.take();
    if (!cmd) break;
    zr_trace("ProcessCmd 1");
    ExecCmd(cmd.get(), lock);
    zr_trace("ProcessCmd 2");
  }
  std::unique_lock<std::mutex> lock(ctx_lock_);
  if (logged_in_.load() && mode_.load() == kModePoll) {
    ctx_.poll_countdown -= 100;
    // Not ready, the poll sends nothing (and keeps its countdown).
    if (ctx_.poll_countdown <= 0 && ctx_.ready.load())
      RunUnlocked(lock, [](cloud_ctx* ctx) { zr_c2s_get_camlist_sn(ctx); });
  }
  return 1;
}

void CCloudClient::RunUnlocked(std::unique_lock<std::mutex>& lock,
                               const std::function<void(cloud_ctx*)>& requests) {
  cloud_ctx_copy(&work_start_, ctx_);
  cloud_ctx_copy(&work_, ctx_);
  const unsigned generation = login_generation_;
  running_unlocked_ = true;
  lock.unlock();
  requests(&work_);
  lock.lock();
  running_unlocked_ = false;
  // What the command learnt (access URLs, serials, a session) belongs to the
  // login it ran under.
  if (generation == login_generation_) cloud_ctx_merge(&ctx_, work_start_, work_);
  // The copies keep no credentials beyond the command.
  cloud_ctx_clear_login(&work_, "", "");
  cloud_ctx_clear_login(&work_start_, "", "");
  for (const auto& cmd : std::exchange(dropped_, {}))
    cloud_report(&ctx_, cmd->code, CLOUD_STATUS_NOT_LOGGED_IN);
}

int CCloudClient::DispatchResult() {
  while (std::unique_ptr<cloud_result> result = cloud_result_queue().take()) {
    // Stopped meanwhile (from the callback itself, too): the stop frees the rest.
    if (StepStopped()) break;
    const zr_app_callback app = zr_app_callback_get();
    if (!app.fn) continue;  // freed undelivered
    AppCallbackScope in_app;
    // Every record is an answer: a device may itself answer a LAN bind with
    // "res" -99 (the bind thread ends by itself and posts no end record).
    app.fn(app.user, result->handle, result->event, result->status, result->param,
             result->data.get(), result->length);
  }
  return 1;
}

#include "p2ptandu/cloud_account.h"

#include <cjson/cJSON.h>

#include "cloud/cloud_cmd.h"
#include "cloud/webapi_lists.h"
#include "p2ptandu/library_state.h"
#include "sdk/net/httpcli.h"

namespace p2ptandu {
namespace {

// The account's requests name the session they belong to.
constexpr int kUseSession = 1;

}  // namespace

// Starts with an empty login and its own HTTP client, and registers OnResult with this object as
// its context.
CloudAccount::CloudAccount() {
  cloud_ctx_clear_login(&ctx_, "", "");
  ctx_.http = onvif_httpcli_create_default();
  ctx_.result = &CloudAccount::OnResult;
  ctx_.result_context = this;
}

CloudAccount::~CloudAccount() { onvif_httpcli_destroy(&ctx_.http); }

void CloudAccount::OnResult(void* context, intptr_t, int event, int status, int, const void* data,
                            int length) {
  auto* self = static_cast<CloudAccount*>(context);
  // Outcomes that arrive while no command has set report_ have nowhere to go and are dropped.
  if (!self->report_) return;
  const Report& report = *self->report_;
  // Copies exactly length bytes, so the payload needs no terminating zero. Null data, or a length
  // of 0 or less, gives an empty text.
  const std::string text = data && length > 0 ? std::string(static_cast<const char*>(data),
                                                            static_cast<size_t>(length))
                                              : std::string();
  switch (event) {
    case ZR_CLOUD_SYNC_SP:
      // Success reports which serials changed (0..3); failures -1 or the HTTP status.
      if (status >= 0 && status <= 3)
        report(P2PTANDU_EV_LIST_SERIALS, 0, self->Serials());
      else
        report(P2PTANDU_EV_LIST_SERIALS, status, "");
      break;
    case ZR_CLOUD_GET_DEVICE_LIST_SP:
      // While only the serials are wanted (Login, GetSn), the lists fetched after them are not
      // reported.
      if (!self->serials_only_) report(P2PTANDU_EV_DEVICE_LIST, status, text);
      break;
    case ZR_CLOUD_GET_CAM_LIST_SP:
      if (!self->serials_only_) report(P2PTANDU_EV_CAMERA_LIST, status, text);
      break;
    case ZR_CLOUD_UPDATE_DEVICE_LIST:
    case ZR_CLOUD_UPDATE_CAM_LIST: {
      // Both update events report the list's new serial as a one-member object such as {"sn":7}.
      // The text is empty when the status is not 0 or printing failed.
      const bool devs = event == ZR_CLOUD_UPDATE_DEVICE_LIST;
      Json sn(cJSON_CreateObject());
      cJSON_AddNumberToObject(sn.get(), "sn", devs ? self->ctx_.dev_list_sn : self->ctx_.cam_list_sn);
      char* printed = cJSON_PrintUnformatted(sn.get());
      report(devs ? P2PTANDU_EV_DEVICE_LIST_SN : P2PTANDU_EV_CAMERA_LIST_SN, status,
             status == 0 && printed ? printed : "");
      cJSON_free(printed);
      break;
    }
    default:
      break;
  }
}

// Prints both serials held in the context, e.g. {"devs_sn":3,"cams_sn":5}; a failed print gives an
// empty text.
std::string CloudAccount::Serials() const {
  Json j(cJSON_CreateObject());
  cJSON_AddNumberToObject(j.get(), "devs_sn", ctx_.dev_list_sn);
  cJSON_AddNumberToObject(j.get(), "cams_sn", ctx_.cam_list_sn);
  char* printed = cJSON_PrintUnformatted(j.get());
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  return text;
}

void CloudAccount::Run(const Report& report, int answer, const std::function<void()>& command) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ctx_.ready.load()) {
    // Logged out since it was accepted: answered as a failed command.
    report(answer, -1, "");
    return;
  }
  // report_ points at the caller's report only for the span of the command, and every outcome
  // reaches it through OnResult.
  report_ = &report;
  command();
  report_ = nullptr;
  // Reset after each command, since GetSn sets it inside its command.
  serials_only_ = false;
}

int CloudAccount::Login(const std::string& server, const std::string& app_key,
                        const std::string& app_secret, const std::string& user,
                        const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  // Clears any earlier login first, so a new login starts from nothing. The one server text serves
  // as both the user API URL and the access URL.
  cloud_ctx_clear_login(&ctx_, app_key.c_str(), app_secret.c_str());
  cloud_ctx_set_credentials(&ctx_, user.c_str(), password.c_str());
  cloud_copy(ctx_.user_api_url, server.c_str());
  cloud_copy(ctx_.access_url, server.c_str());
  // Marked ready before the signed request is sent; it is taken back below when the answer is not
  // 0.
  ctx_.ready.store(1);
  int result = -1;
  // Keeps the serials' status: 0 for any 0..3 outcome, else -1 or the HTTP status. result stays -1
  // when no serials outcome arrives.
  const Report capture = [&result](int event, int status, const std::string&) {
    if (event == P2PTANDU_EV_LIST_SERIALS) result = status;
  };
  // Login holds the lock itself, so it sets report_ and serials_only_ directly rather than through
  // Run.
  report_ = &capture;
  serials_only_ = true;
  zr_c2s_get_camlist_sn_sp(&ctx_, kUseSession);
  report_ = nullptr;
  serials_only_ = false;
  // Any failure clears the context, so LoggedIn turns false and later commands answer -1.
  if (result != 0) cloud_ctx_clear_login(&ctx_, "", "");
  return result;
}

void CloudAccount::Logout() {
  // At once, not after the command that holds the lock: the commands queued
  // behind it are then answered as dropped, however the lock is handed on.
  ctx_.ready.store(0);
  // Takes the lock only after clearing ready, so the login is cleared once the running command
  // returns.
  std::lock_guard<std::mutex> lock(mu_);
  cloud_ctx_clear_login(&ctx_, "", "");
}

bool CloudAccount::LoggedIn() { return ctx_.ready.load() != 0; }

void CloudAccount::GetList(const Report& report) {
  Run(report, P2PTANDU_EV_LIST_SERIALS, [this] {
    ctx_.dev_list_sn = -1;  // both lists follow whatever the serials say
    ctx_.cam_list_sn = -1;
    zr_c2s_get_camlist_sn_sp(&ctx_, kUseSession);
  });
}

void CloudAccount::GetSn(const Report& report) {
  Run(report, P2PTANDU_EV_LIST_SERIALS, [this] {
    // Set inside the command, under the lock, so the list events this request raises are held
    // back; Run clears it afterwards.
    serials_only_ = true;
    zr_c2s_get_camlist_sn_sp(&ctx_, kUseSession);
  });
}

void CloudAccount::GetDevList(const Report& report) {
  Run(report, P2PTANDU_EV_DEVICE_LIST, [this] { zr_c2s_get_dev_list_sp(&ctx_, kUseSession); });
}

void CloudAccount::GetCamList(const Report& report) {
  Run(report, P2PTANDU_EV_CAMERA_LIST, [this] { zr_c2s_get_cam_list_sp(&ctx_, kUseSession); });
}

// The lambda captures list by reference, which holds because Run calls it before returning while
// list still lives.
void CloudAccount::SetDevList(const std::string& list, const Report& report) {
  Run(report, P2PTANDU_EV_DEVICE_LIST_SN,
      [&] { zr_c2s_set_dev_list_sp(&ctx_, list.c_str(), 1, kUseSession); });
}

void CloudAccount::SetCamList(const std::string& list, const Report& report) {
  Run(report, P2PTANDU_EV_CAMERA_LIST_SN,
      [&] { zr_c2s_set_cam_list_sp(&ctx_, list.c_str(), kUseSession); });
}

}  // namespace p2ptandu

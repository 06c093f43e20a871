// Cloud account and list commands: each posts a command to the cloud client
// and returns; results arrive as events.
#include "cloud/cloud_client.h"
#include "include/ZROnvif.h"
#include "sdk/runtime/trace.h"
#include "sdk/exports/export_guard.h"

namespace {

namespace f = cloud_fields;

// Hands the command's ownership to the cloud client's queue; nothing here waits for it to run.
void post(std::unique_ptr<cloud_cmd> cmd) { cloud_client().PostCmd(std::move(cmd)); }

// Stores the credentials and mode first, then posts one bare command per code in list order, so
// each command is queued after the new login settings are in place.
void login(const char* server_url, const char* user, const char* password, const char* app_key,
           const char* app_secret, int mode, std::initializer_list<int32_t> codes) {
  cloud_client().SetLogin(server_url, user, password, app_key, app_secret, mode);
  for (int32_t code : codes) post(cloud_cmd_new(code));
}

}  // namespace

extern "C" {

// Poll mode: posts ZR_CLOUD_LOGIN, then ZR_CLOUD_LIST_SERIAL.
ZRONVIF_API void ZRCCloudLogin(const char* server_url, const char* user, const char* password,
                               const char* app_key, const char* app_secret) {
  ExportGuardVoid([&] {
    login(server_url, user, password, app_key, app_secret, CCloudClient::kModePoll,
          {ZR_CLOUD_LOGIN, ZR_CLOUD_LIST_SERIAL});
  });
}

// Web mode: the same credentials, with ZR_CLOUD_WEB_LOGIN posted after ZR_CLOUD_LOGIN.
ZRONVIF_API void ZRCCloudWebLogin(const char* server_url, const char* user, const char* password,
                                  const char* app_key, const char* app_secret) {
  ExportGuardVoid([&] {
    login(server_url, user, password, app_key, app_secret, CCloudClient::kModeWeb,
          {ZR_CLOUD_LOGIN, ZR_CLOUD_WEB_LOGIN});
  });
}

// Web-session mode: after the trace line, stores the credentials and posts only ZR_CLOUD_SYNC_SP;
// no ZR_CLOUD_LOGIN command is queued.
ZRONVIF_API void ZRCCloudWebLoginSp(const char* server_url, const char* user,
                                    const char* password, const char* app_key,
                                    const char* app_secret) {
  ExportGuardVoid([&] {
    zr_trace("ONVIF_EASY_ZRWeblogin_Sp1");
    login(server_url, user, password, app_key, app_secret, CCloudClient::kModeWebSession,
          {ZR_CLOUD_SYNC_SP});
  });
}

// Calls Logout on the cloud client directly; unlike the other exports it posts no command.
ZRONVIF_API void ZRCCloudLoginOut(void) {
  ExportGuardVoid([] { cloud_client().Logout(); });
}

ZRONVIF_API void ZRCCloudGetPicVcode(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(ZR_CLOUD_GET_PIC_VCODE)); });
}

// The vcode is posted as a text command; a null pointer is passed on unchanged to
// cloud_cmd_with_text.
ZRONVIF_API void ZRCCloudVcodeCheck(const char* vcode) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(ZR_CLOUD_VCODE_CHECK, vcode)); });
}

// The int argument is ignored: the command carries no data.
ZRONVIF_API void ZRCCloudGetRegverifyType(int) {
  ExportGuardVoid([] { post(cloud_cmd_new(ZR_CLOUD_GET_REGVERIFY_TYPE)); });
}

ZRONVIF_API void ZRCCloudUserCheck(const char* user) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, user)); });
}

// All six fields go into one block command keyed by the cloud_fields names; null pointers are
// passed through unchanged.
ZRONVIF_API void ZRCCloudUserRegist(const char* user, const char* password, const char* vcode,
                                    const char* nick, const char* email, const char* mobile) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(ZR_CLOUD_USER_REGIST, {{f::user, user},
                                                  {f::password, password},
                                                  {f::vcode, vcode},
                                                  {f::nick, nick},
                                                  {f::email, email},
                                                  {f::mobile, mobile}}));
  });
}

// Only user and vcode are sent; no new password is part of this command.
ZRONVIF_API void ZRCCloudUserResetPassByEmail(const char* user, const char* vcode) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(ZR_CLOUD_RESET_PASS_BY_EMAIL, {{f::user, user}, {f::vcode, vcode}}));
  });
}

// The old and new passwords travel in separate fields of one block, alongside the user.
ZRONVIF_API void ZRCCloudUserModifyPass(const char* user, const char* old_password,
                                        const char* new_password) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(ZR_CLOUD_MODIFY_PASS, {{f::user, user},
                                                       {f::old_password, old_password},
                                                       {f::new_password, new_password}}));
  });
}

ZRONVIF_API void ZRCSearchLocalDevice_P2P_ONVIF(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(ZR_CLOUD_SEARCH_LOCAL_DEVICE)); });
}

// The device's own user and password go under the same user and password keys that registration
// uses.
ZRONVIF_API void ZRCCloudBindUserBroadcast(const char* device_id, const char* device_name,
                                           const char* device_user, const char* device_password) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(ZR_CLOUD_BIND_USER_BROADCAST, {{f::device_id, device_id},
                                                    {f::device_name, device_name},
                                                    {f::user, device_user},
                                                    {f::password, device_password}}));
  });
}

// The access URL is stored on the client before the command carrying the session id is posted.
ZRONVIF_API void ZRCGetDeviceAccoutWithSession(const char* session_id, const char* access_url) {
  ExportGuardVoid([&] {
    cloud_client().SetAccessUrl(access_url);
    post(cloud_cmd_with_block(ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION, {{f::session_id, session_id}}));
  });
}

// The list text is posted as given; this layer neither parses nor checks it.
ZRONVIF_API void ZRCCloudUpdateDeviceList(const char* device_list) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(ZR_CLOUD_UPDATE_DEVICE_LIST, device_list)); });
}

ZRONVIF_API void ZRCCloudUpdateCamList(const char* camera_list) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(ZR_CLOUD_UPDATE_CAM_LIST, camera_list)); });
}

// Posts the same command as ZRCCloudWebLoginSp, but leaves the stored credentials and mode as they
// are.
ZRONVIF_API void ZRCCloudSyncSp(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(ZR_CLOUD_SYNC_SP)); });
}

ZRONVIF_API void ZRCCloudGetDeviceListSp(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(ZR_CLOUD_GET_DEVICE_LIST_SP)); });
}

ZRONVIF_API void ZRCCloudGetCamListSp(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(ZR_CLOUD_GET_CAM_LIST_SP)); });
}

}  // extern "C"

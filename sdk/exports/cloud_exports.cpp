// Cloud account and list commands: each posts a command to the cloud client
// and returns; results arrive as events.
#include "cloud/cloud_client.h"
#include "include/ZROnvif.h"
#include "sdk/runtime/trace.h"
#include "sdk/exports/export_guard.h"

namespace {

namespace f = cloud_fields;

void post(std::unique_ptr<cloud_cmd> cmd) { cloud_client().PostCmd(std::move(cmd)); }

void login(const char* server_url, const char* user, const char* password, const char* app_key,
           const char* app_secret, int mode, std::initializer_list<int32_t> codes) {
  cloud_client().SetLogin(server_url, user, password, app_key, app_secret, mode);
  for (int32_t code : codes) post(cloud_cmd_new(code));
}

}  // namespace

extern "C" {

ZRONVIF_API void ZRCCloudLogin(const char* server_url, const char* user, const char* password,
                               const char* app_key, const char* app_secret) {
  ExportGuardVoid([&] {
    login(server_url, user, password, app_key, app_secret, CCloudClient::kModePoll,
          {CLOUD_GET_ACCESS_URL, CLOUD_GET_CAMLIST_SN});
  });
}

ZRONVIF_API void ZRCCloudWebLogin(const char* server_url, const char* user, const char* password,
                                  const char* app_key, const char* app_secret) {
  ExportGuardVoid([&] {
    login(server_url, user, password, app_key, app_secret, CCloudClient::kModeWeb,
          {CLOUD_GET_ACCESS_URL, CLOUD_GET_CAM_LIST_SESSIONID});
  });
}

ZRONVIF_API void ZRCCloudWebLoginSp(const char* server_url, const char* user,
                                    const char* password, const char* app_key,
                                    const char* app_secret) {
  ExportGuardVoid([&] {
    zr_trace("ONVIF_EASY_ZRWeblogin_Sp1");
    login(server_url, user, password, app_key, app_secret, CCloudClient::kModeWebSession,
          {CLOUD_GET_LIST_SN_SP});
  });
}

ZRONVIF_API void ZRCCloudLoginOut(void) {
  ExportGuardVoid([] { cloud_client().Logout(); });
}

ZRONVIF_API void ZRCCloudGetPicVcode(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(CLOUD_GET_PIC_VCODE)); });
}

ZRONVIF_API void ZRCCloudVcodeCheck(const char* vcode) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(CLOUD_PIC_VCODE_CHECK, vcode)); });
}

ZRONVIF_API void ZRCCloudGetRegverifyType(int) {
  ExportGuardVoid([] { post(cloud_cmd_new(CLOUD_GET_REGVERIFY_TYPE)); });
}

ZRONVIF_API void ZRCCloudUserCheck(const char* user) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(CLOUD_USER_CHECK, user)); });
}

ZRONVIF_API void ZRCCloudUserRegist(const char* user, const char* password, const char* vcode,
                                    const char* nick, const char* email, const char* mobile) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(CLOUD_USER_REGIST, {{f::user, user},
                                                  {f::password, password},
                                                  {f::vcode, vcode},
                                                  {f::nick, nick},
                                                  {f::email, email},
                                                  {f::mobile, mobile}}));
  });
}

ZRONVIF_API void ZRCCloudUserResetPassByEmail(const char* user, const char* vcode) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(CLOUD_USER_RESETPASS_EMAIL, {{f::user, user}, {f::vcode, vcode}}));
  });
}

ZRONVIF_API void ZRCCloudUserModifyPass(const char* user, const char* old_password,
                                        const char* new_password) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(CLOUD_USER_MODIFY_PASS, {{f::user, user},
                                                       {f::old_password, old_password},
                                                       {f::new_password, new_password}}));
  });
}

ZRONVIF_API void ZRCSearchLocalDevice_P2P_ONVIF(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(CLOUD_LAN_SEARCH)); });
}

ZRONVIF_API void ZRCCloudBindUserBroadcast(const char* device_id, const char* device_name,
                                           const char* device_user, const char* device_password) {
  ExportGuardVoid([&] {
    post(cloud_cmd_with_block(CLOUD_LAN_BIND_USER, {{f::device_id, device_id},
                                                    {f::device_name, device_name},
                                                    {f::user, device_user},
                                                    {f::password, device_password}}));
  });
}

ZRONVIF_API void ZRCGetDeviceAccoutWithSession(const char* session_id, const char* access_url) {
  ExportGuardVoid([&] {
    cloud_client().SetAccessUrl(access_url);
    post(cloud_cmd_with_block(CLOUD_GET_DEV_ACCOUNT_SESSIONID, {{f::session_id, session_id}}));
  });
}

ZRONVIF_API void ZRCCloudUpdateDeviceList(const char* device_list) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(CLOUD_SET_DEV_LIST_SP, device_list)); });
}

ZRONVIF_API void ZRCCloudUpdateCamList(const char* camera_list) {
  ExportGuardVoid([&] { post(cloud_cmd_with_text(CLOUD_SET_CAM_LIST_SP, camera_list)); });
}

ZRONVIF_API void ZRCCloudSyncSp(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(CLOUD_GET_LIST_SN_SP)); });
}

ZRONVIF_API void ZRCCloudGetDeviceListSp(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(CLOUD_GET_DEV_LIST_SP)); });
}

ZRONVIF_API void ZRCCloudGetCamListSp(void) {
  ExportGuardVoid([] { post(cloud_cmd_new(CLOUD_GET_CAM_LIST_SP)); });
}

}  // extern "C"

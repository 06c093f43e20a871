#include "cloud/command_table.h"

#include "cloud/c2d_lan.h"
#include "cloud/webapi_account.h"
#include "cloud/webapi_lists.h"

namespace {

namespace f = cloud_fields;
using url = cloud_url;

constexpr unsigned kLoggedIn = CLOUD_LOGGED_IN;
constexpr unsigned kSession = CLOUD_USE_SESSION;
constexpr unsigned kReady = CLOUD_NEEDS_READY;

void lan_search(cloud_ctx* ctx, const cloud_input&) { zr_c2d_start_search(ctx); }

void lan_bind_user(cloud_ctx* ctx, const cloud_input& in) {
  zr_c2d_start_bind_user(ctx, in.field(f::device_id), in.field(f::device_name),
                         in.field(f::user), in.field(f::password));
}

// code, name, URL, flags, poll countdown, builder, reader, local runner
const cloud_command kCommands[] = {
    {CLOUD_GET_ACCESS_URL, "c2s.get_access_url", url::user_api, kLoggedIn | CLOUD_CLEARS_READY,
     0, c2s_build_access_url, c2s_read_access_url, nullptr},
    {CLOUD_GET_DEV_LIST, "c2s.get_dev_list", url::access, kLoggedIn | kReady, 0, c2s_build_list,
     c2s_read_devs, nullptr},
    {CLOUD_GET_CAMLIST_SN, "c2s.get_camlist_sn", url::access, kLoggedIn | kReady, CLOUD_POLL_MS,
     c2s_build_serials, c2s_read_camlist_sn, nullptr},
    {CLOUD_GET_CAM_LIST, "c2s.get_cam_list", url::access, kLoggedIn | kReady, 0, c2s_build_list,
     c2s_read_cams, nullptr},
    {CLOUD_USER_CHECK, "c2s.user_check", url::user_api, 0, 0, c2s_build_user_check,
     c2s_read_ack, nullptr},
    {CLOUD_USER_MODIFY_PASS, "c2s.user_modify_pass", url::access, kReady, 0,
     c2s_build_modify_pass, c2s_read_ack, nullptr},
    {CLOUD_GET_PIC_VCODE, "c2s.get_pic_vcode", url::user_api, 0, 0, c2s_build_pic_vcode,
     c2s_read_pic_vcode, nullptr},
    {CLOUD_PIC_VCODE_CHECK, "c2s.pic_vcode_check", url::user_api, 0, 0,
     c2s_build_pic_vcode_check, c2s_read_ack, nullptr},
    {CLOUD_GET_REGVERIFY_TYPE, "c2s.get_regverify_type", url::user_api, kReady, 0,
     c2s_build_regverify_type, c2s_read_regverify_type, nullptr},
    {CLOUD_USER_REGIST, "c2s.user_regist", url::user_api, 0, 0, c2s_build_user_regist,
     c2s_read_ack, nullptr},
    {CLOUD_USER_RESETPASS_EMAIL, "c2s.user_resetpass_email", url::user_api, 0, 0,
     c2s_build_resetpass_email, c2s_read_ack, nullptr},
    {CLOUD_LAN_SEARCH, nullptr, url::local, 0, 0, nullptr, nullptr, lan_search},
    {CLOUD_LAN_BIND_USER, nullptr, url::local, 0, 0, nullptr, nullptr, lan_bind_user},
    {CLOUD_GET_CAM_LIST_SESSIONID, "c2s.get_cam_list_sessionid", url::access, kReady, 0,
     c2s_build_cam_list_sessionid, c2s_read_cams, nullptr},
    {CLOUD_GET_DEV_ACCOUNT_SESSIONID, "c2s.get_dev_account_sessionid", url::access, 0, 0,
     c2s_build_dev_account_sessionid, c2s_read_account, nullptr},
    {CLOUD_GET_CAM_LIST_SP, "c2s.get_cam_list_sp", url::access, kLoggedIn | kSession | kReady, 0,
     c2s_build_list_sp, c2s_read_cams_sp, nullptr},
    {CLOUD_SET_CAM_LIST_SP, "c2s.set_cam_list_sp", url::access,
     kSession | kReady | CLOUD_COMPACT, 0, c2s_build_cam_list_upload, c2s_read_cam_list_upload,
     nullptr},
    {CLOUD_GET_DEV_LIST_SP, "c2s.get_dev_list_sp", url::access, kLoggedIn | kSession | kReady, 0,
     c2s_build_list_sp, c2s_read_devs_sp, nullptr},
    {CLOUD_SET_DEV_LIST_SP, "c2s.set_dev_list_sp", url::access, kSession | kReady, 0,
     c2s_build_dev_list_upload, c2s_read_dev_list_upload, nullptr},
    {CLOUD_GET_LIST_SN_SP, "c2s.get_list_sn_sp", url::access, kSession | kReady,
     CLOUD_POLL_SP_MS, c2s_build_serials_sp, c2s_read_list_sn_sp, nullptr},
};

const char* url_of(cloud_ctx* ctx, cloud_url kind) {
  return kind == url::access ? ctx->access_url : ctx->user_api_url;
}

}  // namespace

const cloud_command* cloud_find_command(int32_t code) {
  for (const cloud_command& row : kCommands)
    if (row.code == code) return &row;
  return nullptr;
}

int cloud_run(cloud_ctx* ctx, const cloud_command& row, const cloud_input& in) {
  if (row.local) {
    row.local(ctx, in);
    return 0;
  }
  if ((row.flags & CLOUD_NEEDS_READY) && !ctx->ready.load()) return -1;
  if (row.poll_ms > 0) ctx->poll_countdown = row.poll_ms;
  cloud_request request(*ctx, row.name);
  row.build(ctx, in, request);
  cloud_reply reply;
  int status = 0;
  if (!cloud_post(ctx, url_of(ctx, row.url), request, row.code, &reply,
                  (row.flags & CLOUD_COMPACT) != 0, &status)) {
    // Refused by the server (not unreachable, not unbuilt): the login no longer holds.
    if ((row.flags & CLOUD_CLEARS_READY) && status != -1 && status != CLOUD_STATUS_NOT_BUILT)
      ctx->ready.store(0);
    return -1;
  }
  return row.read(ctx, in, reply, row.code);
}

int cloud_run_code(cloud_ctx* ctx, int32_t code, const cloud_input& in) {
  const cloud_command* row = cloud_find_command(code);
  return row ? cloud_run(ctx, *row, in) : -1;
}

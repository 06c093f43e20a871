/*
 * Holds the static command table and the one runner that executes a row. cloud_run either hands a
 * LAN row to its runner or, for a web-API row, checks the ready gate, restarts the poll countdown,
 * lets the row's builder fill a request named after the row, posts it to the context's access or
 * user-API URL and passes a 200 reply to the row's reader. The context is the shared state: its
 * ready flag gates rows and is cleared here, its poll countdown is set here, and its URLs choose
 * where each request goes.
 */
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

// Takes all four fields from the queued record; a direct call with no record gets empty texts,
// since field() falls back to "".
void lan_bind_user(cloud_ctx* ctx, const cloud_input& in) {
  zr_c2d_start_bind_user(ctx, in.field(f::device_id), in.field(f::device_name),
                         in.field(f::user), in.field(f::password));
}

// code, name, URL, flags, poll countdown, builder, reader, local runner
const cloud_command kCommands[] = {
    {ZR_CLOUD_LOGIN, "c2s.get_access_url", url::user_api, kLoggedIn | CLOUD_CLEARS_READY,
     0, c2s_build_access_url, c2s_read_access_url, nullptr},
    {ZR_CLOUD_GET_DEV_LIST, "c2s.get_dev_list", url::access, kLoggedIn | kReady, 0, c2s_build_list,
     c2s_read_devs, nullptr},
    {ZR_CLOUD_LIST_SERIAL, "c2s.get_camlist_sn", url::access, kLoggedIn | kReady, CLOUD_POLL_MS,
     c2s_build_serials, c2s_read_camlist_sn, nullptr},
    {ZR_CLOUD_GET_CAM_LIST, "c2s.get_cam_list", url::access, kLoggedIn | kReady, 0, c2s_build_list,
     c2s_read_cams, nullptr},
    {ZR_CLOUD_USER_CHECK, "c2s.user_check", url::user_api, 0, 0, c2s_build_user_check,
     c2s_read_ack, nullptr},
    {ZR_CLOUD_MODIFY_PASS, "c2s.user_modify_pass", url::access, kReady, 0,
     c2s_build_modify_pass, c2s_read_ack, nullptr},
    {ZR_CLOUD_GET_PIC_VCODE, "c2s.get_pic_vcode", url::user_api, 0, 0, c2s_build_pic_vcode,
     c2s_read_pic_vcode, nullptr},
    {ZR_CLOUD_VCODE_CHECK, "c2s.pic_vcode_check", url::user_api, 0, 0,
     c2s_build_pic_vcode_check, c2s_read_ack, nullptr},
    {ZR_CLOUD_GET_REGVERIFY_TYPE, "c2s.get_regverify_type", url::user_api, kReady, 0,
     c2s_build_regverify_type, c2s_read_regverify_type, nullptr},
    {ZR_CLOUD_USER_REGIST, "c2s.user_regist", url::user_api, 0, 0, c2s_build_user_regist,
     c2s_read_ack, nullptr},
    {ZR_CLOUD_RESET_PASS_BY_EMAIL, "c2s.user_resetpass_email", url::user_api, 0, 0,
     c2s_build_resetpass_email, c2s_read_ack, nullptr},
    {ZR_CLOUD_SEARCH_LOCAL_DEVICE, nullptr, url::local, 0, 0, nullptr, nullptr, lan_search},
    {ZR_CLOUD_BIND_USER_BROADCAST, nullptr, url::local, 0, 0, nullptr, nullptr, lan_bind_user},
    {ZR_CLOUD_WEB_LOGIN, "c2s.get_cam_list_sessionid", url::access, kReady, 0,
     c2s_build_cam_list_sessionid, c2s_read_cams, nullptr},
    {ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION, "c2s.get_dev_account_sessionid", url::access, 0, 0,
     c2s_build_dev_account_sessionid, c2s_read_account, nullptr},
    {ZR_CLOUD_GET_CAM_LIST_SP, "c2s.get_cam_list_sp", url::access, kLoggedIn | kSession | kReady, 0,
     c2s_build_list_sp, c2s_read_cams_sp, nullptr},
    {ZR_CLOUD_UPDATE_CAM_LIST, "c2s.set_cam_list_sp", url::access,
     kSession | kReady | CLOUD_COMPACT, 0, c2s_build_cam_list_upload, c2s_read_cam_list_upload,
     nullptr},
    {ZR_CLOUD_GET_DEVICE_LIST_SP, "c2s.get_dev_list_sp", url::access, kLoggedIn | kSession | kReady, 0,
     c2s_build_list_sp, c2s_read_devs_sp, nullptr},
    {ZR_CLOUD_UPDATE_DEVICE_LIST, "c2s.set_dev_list_sp", url::access, kSession | kReady, 0,
     c2s_build_dev_list_upload, c2s_read_dev_list_upload, nullptr},
    {ZR_CLOUD_SYNC_SP, "c2s.get_list_sn_sp", url::access, kSession | kReady,
     CLOUD_POLL_SP_MS, c2s_build_serials_sp, c2s_read_list_sn_sp, nullptr},
};

// Only the access kind picks the access URL; local rows return from cloud_run before reaching
// this, so every other kind means the user-API URL.
const char* url_of(cloud_ctx* ctx, cloud_url kind) {
  return kind == url::access ? ctx->access_url : ctx->user_api_url;
}

}  // namespace

// Linear scan over the table; the first row with the code wins.
const cloud_command* cloud_find_command(int32_t code) {
  for (const cloud_command& row : kCommands)
    if (row.code == code) return &row;
  return nullptr;
}

int cloud_run(cloud_ctx* ctx, const cloud_command& row, const cloud_input& in) {
  // Local rows bypass the ready gate and the poll countdown and always count as success, since a
  // runner returns nothing.
  if (row.local) {
    row.local(ctx, in);
    return 0;
  }
  // Checked here too, so direct calls are gated as well; unlike ExecCmd's gate, this one reports
  // nothing.
  if ((row.flags & CLOUD_NEEDS_READY) && !ctx->ready.load()) return -1;
  // Set before posting, so the countdown restarts whether or not the request succeeds; a row with
  // 0 leaves it as it was.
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
    // Only the login row has CLOUD_CLEARS_READY, so a refused login shuts every ready-gated row
    // until the flag is set again.
    return -1;
  }
  // A 200 reply that does not give what the command needs is its failure.
  const int read = row.read(ctx, in, reply, row.code);
  // Readers report nothing when they return -1, so a failed read reports exactly one event here,
  // under the command's code with status -1.
  if (read != 0) cloud_report(ctx, row.code, -1);
  return read;
}

// An unknown code returns -1 with no event reported.
int cloud_run_code(cloud_ctx* ctx, int32_t code, const cloud_input& in) {
  const cloud_command* row = cloud_find_command(code);
  return row ? cloud_run(ctx, *row, in) : -1;
}

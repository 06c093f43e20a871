// What each command code runs, one row per command: its gate, whether it
// carries the use-session flag, and the request it runs. Runs on thread 1
// with the context lock held; codes without a row do nothing. Each request
// keeps its own "ready" gate (the poll and P2PTandu run some directly).
#include <cstddef>

#include "cloud/c2d_lan.h"
#include "cloud/cloud_client.h"
#include "cloud/webapi_account.h"
#include "cloud/webapi_lists.h"

namespace {

namespace f = cloud_fields;

enum class cloud_gate {
  none,
  logged_in,  // does nothing unless a login is in force
};

struct cloud_command {
  int32_t code;  // also the code of the events it reports
  cloud_gate gate;
  // The "_sp" commands: the record's argument is overwritten with the
  // use-session flag (1 in the session login mode) before it runs.
  bool use_session;
  void (*run)(cloud_ctx* ctx, const cloud_cmd& cmd);
};

using gate = cloud_gate;

const cloud_command kCommands[] = {
    {ZR_CLOUD_LOGIN, gate::logged_in, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2s_get_access_url(ctx); }},
    {ZR_CLOUD_GET_DEV_LIST, gate::logged_in, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2s_get_dev_list(ctx); }},
    {ZR_CLOUD_LIST_SERIAL, gate::logged_in, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2s_get_camlist_sn(ctx); }},
    {ZR_CLOUD_GET_CAM_LIST, gate::logged_in, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2s_get_cam_list(ctx); }},
    {ZR_CLOUD_USER_CHECK, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd& c) { zr_c2s_user_check(ctx, c.text()); }},
    {ZR_CLOUD_MODIFY_PASS, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd& c) {
       zr_c2s_user_modify_pass(ctx, c.field(f::user), c.field(f::old_password),
                               c.field(f::new_password));
     }},
    {ZR_CLOUD_GET_PIC_VCODE, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2s_get_pic_vcode(ctx); }},
    {ZR_CLOUD_VCODE_CHECK, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd& c) { zr_c2s_pic_vcode_check(ctx, c.text()); }},
    {ZR_CLOUD_GET_REGVERIFY_TYPE, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2s_get_regverify_type(ctx); }},
    {ZR_CLOUD_USER_REGIST, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd& c) {
       zr_c2s_user_regist(ctx, c.field(f::user), c.field(f::password), c.field(f::vcode),
                          c.field(f::nick), c.field(f::email), c.field(f::mobile));
     }},
    {ZR_CLOUD_RESET_PASS_BY_EMAIL, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd& c) {
       zr_c2s_user_resetpass_email(ctx, c.field(f::user), c.field(f::vcode));
     }},
    {ZR_CLOUD_SEARCH_LOCAL_DEVICE, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2d_start_search(ctx); }},
    {ZR_CLOUD_BIND_USER_BROADCAST, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd& c) {
       zr_c2d_start_bind_user(ctx, c.field(f::device_id), c.field(f::device_name),
                              c.field(f::user), c.field(f::password));
     }},
    {ZR_CLOUD_WEB_LOGIN, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd&) { zr_c2s_get_cam_list_sessionid(ctx); }},
    {ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION, gate::none, false,
     [](cloud_ctx* ctx, const cloud_cmd& c) {
       zr_c2s_get_dev_account_sessionid(ctx, c.field(f::session_id));
     }},
    {ZR_CLOUD_GET_CAM_LIST_SP, gate::logged_in, true,
     [](cloud_ctx* ctx, const cloud_cmd& c) { zr_c2s_get_cam_list_sp(ctx, c.arg); }},
    {ZR_CLOUD_UPDATE_CAM_LIST, gate::none, true,
     [](cloud_ctx* ctx, const cloud_cmd& c) { zr_c2s_set_cam_list_sp(ctx, c.text(), c.arg); }},
    {ZR_CLOUD_GET_DEVICE_LIST_SP, gate::logged_in, true,
     [](cloud_ctx* ctx, const cloud_cmd& c) { zr_c2s_get_dev_list_sp(ctx, c.arg); }},
    {ZR_CLOUD_UPDATE_DEVICE_LIST, gate::none, true,
     [](cloud_ctx* ctx, const cloud_cmd& c) {
       zr_c2s_set_dev_list_sp(ctx, c.text(), /*update_sn=*/1, c.arg);
     }},
    {ZR_CLOUD_SYNC_SP, gate::none, true,
     [](cloud_ctx* ctx, const cloud_cmd& c) { zr_c2s_get_camlist_sn_sp(ctx, c.arg); }},
};

const cloud_command* find_command(int32_t code) {
  for (const cloud_command& row : kCommands)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

void CCloudClient::ExecCmd(cloud_cmd* cmd) {
  const cloud_command* row = find_command(cmd->code);
  if (!row) return;
  if (row->use_session) cmd->arg = mode_.load() == kModeWebSession ? 1 : 0;
  if (row->gate == gate::logged_in && logged_in_.load() == 0) return;
  row->run(&ctx_, *cmd);
}

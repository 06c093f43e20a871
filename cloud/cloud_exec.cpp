// What each command code runs, and its gates. Runs on thread 1 with the
// context lock held; codes without a row do nothing.
#include "cloud/c2d_lan.h"
#include "cloud/cloud_client.h"
#include "cloud/webapi_account.h"
#include "cloud/webapi_lists.h"

void CCloudClient::ExecCmd(cloud_cmd* cmd) {
  namespace f = cloud_fields;
  const bool logged_in = logged_in_.load() != 0;
  switch (cmd->code) {
    case ZR_CLOUD_GET_DEVICE_LIST_SP:
    case ZR_CLOUD_GET_CAM_LIST_SP:
    case ZR_CLOUD_UPDATE_DEVICE_LIST:
    case ZR_CLOUD_UPDATE_CAM_LIST:
    case ZR_CLOUD_SYNC_SP:
      cmd->arg = mode_.load() == kModeWebSession ? 1 : 0;
      break;
    default:
      break;
  }
  switch (cmd->code) {
    case ZR_CLOUD_LOGIN:
      if (logged_in) zr_c2s_get_access_url(&ctx_);
      break;
    case ZR_CLOUD_GET_DEV_LIST:
      if (logged_in) zr_c2s_get_dev_list(&ctx_);
      break;
    case ZR_CLOUD_LIST_SERIAL:
      if (logged_in) zr_c2s_get_camlist_sn(&ctx_);
      break;
    case ZR_CLOUD_GET_CAM_LIST:
      if (logged_in) zr_c2s_get_cam_list(&ctx_);
      break;
    case ZR_CLOUD_USER_CHECK:
      zr_c2s_user_check(&ctx_, cmd->text());
      break;
    case ZR_CLOUD_MODIFY_PASS:
      zr_c2s_user_modify_pass(&ctx_, cmd->field(f::user), cmd->field(f::old_password),
                              cmd->field(f::new_password));
      break;
    case ZR_CLOUD_GET_PIC_VCODE:
      zr_c2s_get_pic_vcode(&ctx_);
      break;
    case ZR_CLOUD_VCODE_CHECK:
      zr_c2s_pic_vcode_check(&ctx_, cmd->text());
      break;
    case ZR_CLOUD_GET_REGVERIFY_TYPE:
      zr_c2s_get_regverify_type(&ctx_);
      break;
    case ZR_CLOUD_USER_REGIST:
      zr_c2s_user_regist(&ctx_, cmd->field(f::user), cmd->field(f::password),
                         cmd->field(f::vcode), cmd->field(f::nick), cmd->field(f::email),
                         cmd->field(f::mobile));
      break;
    case ZR_CLOUD_RESET_PASS_BY_EMAIL:
      zr_c2s_user_resetpass_email(&ctx_, cmd->field(f::user), cmd->field(f::vcode));
      break;
    case ZR_CLOUD_SEARCH_LOCAL_DEVICE:
      zr_c2d_start_search(&ctx_);
      break;
    case ZR_CLOUD_BIND_USER_BROADCAST:
      zr_c2d_start_bind_user(&ctx_, cmd->field(f::device_id), cmd->field(f::device_name), cmd->field(f::user),
                             cmd->field(f::password));
      break;
    case ZR_CLOUD_WEB_LOGIN:
      zr_c2s_get_cam_list_sessionid(&ctx_);
      break;
    case ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION:
      zr_c2s_get_dev_account_sessionid(&ctx_, cmd->field(f::session_id));
      break;
    case ZR_CLOUD_GET_CAM_LIST_SP:
      if (logged_in) zr_c2s_get_cam_list_sp(&ctx_, cmd->arg);
      break;
    case ZR_CLOUD_UPDATE_CAM_LIST:
      zr_c2s_set_cam_list_sp(&ctx_, cmd->text(), cmd->arg);
      break;
    case ZR_CLOUD_GET_DEVICE_LIST_SP:
      if (logged_in) zr_c2s_get_dev_list_sp(&ctx_, cmd->arg);
      break;
    case ZR_CLOUD_UPDATE_DEVICE_LIST:
      zr_c2s_set_dev_list_sp(&ctx_, cmd->text(), 1, cmd->arg);
      break;
    case ZR_CLOUD_SYNC_SP:
      zr_c2s_get_camlist_sn_sp(&ctx_, cmd->arg);
      break;
    default:
      break;
  }
}

#include "cloud/webapi_account.h"

#include <cstring>

#include "cloud/cloud_cmd.h"
#include "cloud/crypto/md5.h"
#include "cloud/webapi_request.h"
#include "sdk/runtime/uuid.h"

namespace {

// Longest access URL a reply may carry.
constexpr int kReplyUrlSize = 240;

std::string s(const char* text) { return text ? text : ""; }

// The commands whose 200 reply carries nothing to read.
int send_and_ack(cloud_ctx* ctx, const char* url, const cloud_request& request, int event) {
  cloud_reply reply;
  if (!cloud_post(ctx, url, request, event, &reply)) return -1;
  cloud_report(ctx, event, 0);
  return 0;
}

}  // namespace

int zr_c2s_get_access_url(cloud_ctx* ctx) {
  cloud_request request(*ctx, "c2s.get_access_url");
  request.text("user", ctx->user).key({ctx->user});
  cloud_reply reply;
  int status = 0;
  if (!cloud_post(ctx, ctx->user_api_url, request, ZR_CLOUD_LOGIN, &reply, false, &status)) {
    if (status != -1 && status != CLOUD_STATUS_NOT_BUILT) ctx->ready.store(0);
    return -1;
  }
  cjson_ptr doc = cloud_parse(reply);
  if (!doc) return 0;
  char url[kReplyUrlSize] = {};
  if (json_get_string(url, sizeof url, doc.get(), "client_access_url") != 0) return 0;
  cloud_copy(ctx->access_url, url);
  std::memset(url, 0, sizeof url);
  if (json_get_string(url, sizeof url, doc.get(), "client_device_url") != 0) return 0;
  cloud_ctx_set_device_url(ctx, url);
  ctx->ready.store(1);
  cloud_report(ctx, ZR_CLOUD_LOGIN, 0);
  return 0;
}

int zr_c2s_user_check(cloud_ctx* ctx, const char* user) {
  cloud_request request(*ctx, "c2s.user_check");
  request.text("user", s(user)).key({s(user)});
  return send_and_ack(ctx, ctx->user_api_url, request, ZR_CLOUD_USER_CHECK);
}

int zr_c2s_user_regist(cloud_ctx* ctx, const char* user, const char* password, const char* vcode,
                       const char* nick, const char* email, const char* mobile) {
  const std::string password_md5 = md5_hex(s(password));
  cloud_request request(*ctx, "c2s.user_regist");
  request.text("user", s(user))
      .protected_text("pass", cloud_protect(password_md5))
      .key({password_md5})
      .text("sess", ctx->session_id)
      .text("vcode", s(vcode))
      .text("nick", s(nick))
      .text("email", s(email))
      .text("mobile", s(mobile));
  return send_and_ack(ctx, ctx->user_api_url, request, ZR_CLOUD_USER_REGIST);
}

int zr_c2s_user_resetpass_email(cloud_ctx* ctx, const char* user, const char* vcode) {
  cloud_request request(*ctx, "c2s.user_resetpass_email");
  request.key({s(user), ctx->session_id, s(vcode)})
      .text("user", s(user))
      .text("sess", ctx->session_id)
      .text("vcode", s(vcode));
  return send_and_ack(ctx, ctx->user_api_url, request, ZR_CLOUD_RESET_PASS_BY_EMAIL);
}

int zr_c2s_user_modify_pass(cloud_ctx* ctx, const char* user, const char* old_password,
                            const char* new_password) {
  if (!ctx->ready.load()) return -1;
  const std::string new_md5 = md5_hex(s(new_password));
  cloud_request request(*ctx, "c2s.user_modify_pass");
  request.text("user", s(user))
      .key({md5_hex(s(old_password)), new_md5})
      .protected_text("pass", cloud_protect(new_md5));
  return send_and_ack(ctx, ctx->access_url, request, ZR_CLOUD_MODIFY_PASS);
}

int zr_c2s_get_regverify_type(cloud_ctx* ctx) {
  if (!ctx->ready.load()) return -1;
  cloud_request request(*ctx, "c2s.get_regverify_type");
  request.key({});
  cloud_reply reply;
  if (!cloud_post(ctx, ctx->user_api_url, request, ZR_CLOUD_GET_REGVERIFY_TYPE, &reply)) return -1;
  cjson_ptr doc = cloud_parse(reply);
  if (!doc) return 0;
  int type = -1;  // a reply without "type"
  json_get_int(&type, doc.get(), "type");
  cloud_report(ctx, ZR_CLOUD_GET_REGVERIFY_TYPE, 0, type);
  return 0;
}

int zr_c2s_get_pic_vcode(cloud_ctx* ctx) {
  char session[64] = {};
  uuid_string_generate(session, sizeof session);
  cloud_copy(ctx->session_id, session);
  cloud_request request(*ctx, "c2s.get_pic_vcode");
  request.text("sess", ctx->session_id).key({ctx->session_id});
  cloud_reply reply;
  if (!cloud_post(ctx, ctx->user_api_url, request, ZR_CLOUD_GET_PIC_VCODE, &reply)) return -1;
  cloud_report(ctx, ZR_CLOUD_GET_PIC_VCODE, 0, 0, reply.body, reply.length);
  return 0;
}

int zr_c2s_pic_vcode_check(cloud_ctx* ctx, const char* vcode) {
  cloud_request request(*ctx, "c2s.pic_vcode_check");
  request.text("sess", ctx->session_id).key({ctx->session_id}).text("vcode", s(vcode));
  return send_and_ack(ctx, ctx->user_api_url, request, ZR_CLOUD_VCODE_CHECK);
}

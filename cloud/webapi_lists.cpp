#include "cloud/webapi_lists.h"

#include "cloud/cloud_cmd.h"
#include "cloud/crypto/md5.h"
#include "cloud/webapi_protect.h"
#include "cloud/webapi_request.h"

namespace {

std::string password_md5(const cloud_ctx& ctx) { return md5_hex(ctx.password); }

// Decrypts a 200 reply with the request's session key and reports it.
using reply_decryptor = void (*)(cJSON* doc, const char* session_key);

int fetch(cloud_ctx* ctx, cloud_request& request, int event, reply_decryptor decrypt) {
  cloud_reply reply;
  if (!cloud_post(ctx, ctx->access_url, request, event, &reply)) return -1;
  cjson_ptr doc = cloud_parse(reply);
  if (!doc) return -1;
  decrypt(doc.get(), ctx->session_key);
  cloud_report_json(ctx, event, doc.get());
  return 0;
}

void decrypt_devs(cJSON* doc, const char* key) {
  cloud_decrypt_array(doc, "devs", {"dev_user", "dev_pass"}, key);
}
void decrypt_devs_sp(cJSON* doc, const char* key) {
  cloud_decrypt_array(doc, "devs", {"dev_id", "dev_user", "dev_pass"}, key);
}
void decrypt_cams(cJSON* doc, const char* key) {
  zr_c2s_decrypt_cam_groups(doc, {"dev_user", "dev_pass"}, key);
}
void decrypt_cams_sp(cJSON* doc, const char* key) {
  zr_c2s_decrypt_cam_groups(doc, {"devid", "dev_user", "dev_pass"}, key);
}
void decrypt_account(cJSON* doc, const char* key) {
  cloud_decrypt_members(doc, {"dev_user", "dev_pass"}, key);
}

// The list requests that carry a new session key: members "user"[, "use_sess"],
// "key", "pkey_pass"; signature tail: P, "pkey_pass".
int fetch_list(cloud_ctx* ctx, const char* msg, int event, int use_sess, bool sp,
               reply_decryptor decrypt) {
  if (!ctx->ready.load()) return -1;
  cloud_request request(*ctx, msg);
  const std::string pkey_pass = cloud_new_session_key(ctx);
  if (pkey_pass.empty()) request.fail();
  request.text("user", ctx->user);
  if (sp) request.number("use_sess", use_sess);
  request.key({password_md5(*ctx), pkey_pass}).text("pkey_pass", pkey_pass);
  return fetch(ctx, request, event, decrypt);
}

// The uploads: "user", "use_sess", "key"[, "update_sn"], "content"; signature
// tail: P, md5 of the content. A stored serial comes from the reply's "sn".
int upload(cloud_ctx* ctx, const char* msg, int event, const char* list, bool (*protect)(cJSON*),
           int* serial, int update_sn, int use_sess, bool compact) {
  if (!ctx->ready.load()) return -1;
  cloud_request request(*ctx, msg);
  std::string content;
  cjson_ptr doc(cJSON_Parse(list ? list : ""));
  if (doc && protect(doc.get())) {
    char* printed = cJSON_Print(doc.get());
    if (printed) content = printed;
    cJSON_free(printed);
  }
  if (content.empty()) request.fail();
  request.text("user", ctx->user)
      .number("use_sess", use_sess)
      .key({password_md5(*ctx), md5_hex(content)});
  if (update_sn >= 0) request.number("update_sn", update_sn);
  request.text("content", content);
  cloud_reply reply;
  if (!cloud_post(ctx, ctx->access_url, request, event, &reply, compact)) return -1;
  cjson_ptr answer = cloud_parse(reply);
  if (!answer) return -1;
  json_get_int(serial, answer.get(), "sn");
  cloud_report(ctx, event, 0);
  return 0;
}

// The serial requests: "user"[, "use_sess"], "key"; signature tail: P.
bool fetch_serials(cloud_ctx* ctx, const char* msg, int event, int use_sess, bool sp,
                   cloud_reply* reply) {
  cloud_request request(*ctx, msg);
  request.text("user", ctx->user);
  if (sp) request.number("use_sess", use_sess);
  request.key({password_md5(*ctx)});
  return cloud_post(ctx, ctx->access_url, request, event, reply);
}

// A serial stored because it changed is unknown again when the fetch it
// started fails, so the next poll fetches again.
void refetch_on_failure(int rc, int* serial) {
  if (rc != 0) *serial = -1;
}

}  // namespace

int zr_c2s_get_dev_list(cloud_ctx* ctx) {
  return fetch_list(ctx, "c2s.get_dev_list", ZR_CLOUD_GET_DEV_LIST, 0, false, decrypt_devs);
}

int zr_c2s_get_cam_list(cloud_ctx* ctx) {
  return fetch_list(ctx, "c2s.get_cam_list", ZR_CLOUD_GET_CAM_LIST, 0, false, decrypt_cams);
}

int zr_c2s_get_dev_list_sp(cloud_ctx* ctx, int use_sess) {
  return fetch_list(ctx, "c2s.get_dev_list_sp", ZR_CLOUD_GET_DEVICE_LIST_SP, use_sess, true,
                    decrypt_devs_sp);
}

int zr_c2s_get_cam_list_sp(cloud_ctx* ctx, int use_sess) {
  return fetch_list(ctx, "c2s.get_cam_list_sp", ZR_CLOUD_GET_CAM_LIST_SP, use_sess, true,
                    decrypt_cams_sp);
}

int zr_c2s_get_cam_list_sessionid(cloud_ctx* ctx) {
  if (!ctx->ready.load()) return -1;
  cloud_request request(*ctx, "c2s.get_cam_list_sessionid");
  const std::string pkey_pass = cloud_new_session_key(ctx);
  if (pkey_pass.empty()) request.fail();
  // This one signs with the password as stored, not its digest.
  request.text("user", ctx->user).key({ctx->password, pkey_pass}).text("pkey_pass", pkey_pass);
  return fetch(ctx, request, ZR_CLOUD_WEB_LOGIN, decrypt_cams);
}

int zr_c2s_get_dev_account_sessionid(cloud_ctx* ctx, const char* session_id) {
  const std::string sid = session_id ? session_id : "";
  cloud_request request(*ctx, "c2s.get_dev_account_sessionid");
  const std::string pkey_pass = cloud_new_session_key(ctx);
  if (pkey_pass.empty()) request.fail();
  request.text("sessionid", sid).key({sid, pkey_pass}).text("pkey_pass", pkey_pass);
  return fetch(ctx, request, ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION, decrypt_account);
}

int zr_c2s_set_dev_list_sp(cloud_ctx* ctx, const char* list, int update_sn, int use_sess) {
  return upload(ctx, "c2s.set_dev_list_sp", ZR_CLOUD_UPDATE_DEVICE_LIST, list,
                cloud_protect_dev_list, &ctx->dev_list_sn, update_sn, use_sess, false);
}

int zr_c2s_set_cam_list_sp(cloud_ctx* ctx, const char* list, int use_sess) {
  return upload(ctx, "c2s.set_cam_list_sp", ZR_CLOUD_UPDATE_CAM_LIST, list, cloud_protect_cam_list,
                &ctx->cam_list_sn, -1, use_sess, true);
}

int zr_c2s_get_camlist_sn(cloud_ctx* ctx) {
  if (!ctx->ready.load()) return -1;
  ctx->poll_countdown = CLOUD_POLL_MS;
  cloud_reply reply;
  if (!fetch_serials(ctx, "c2s.get_camlist_sn", ZR_CLOUD_LIST_SERIAL, 0, false, &reply)) return -1;
  return zr_c2s_on_camlist_sn(ctx, reply.body, reply.length);
}

int zr_c2s_on_camlist_sn(cloud_ctx* ctx, const char* body, int length) {
  cjson_ptr doc = cloud_parse({body, length});
  if (!doc) return -1;
  int sn = 0;
  // One serial for both lists, kept in the device-list serial.
  if (json_get_int(&sn, doc.get(), "sn") != 0 || sn == ctx->dev_list_sn) return 0;
  ctx->dev_list_sn = sn;
  doc.reset();  // the fetches reuse the reply buffer
  int devs = zr_c2s_get_dev_list(ctx);
  int cams = zr_c2s_get_cam_list(ctx);
  refetch_on_failure(devs != 0 ? devs : cams, &ctx->dev_list_sn);
  return 0;
}

int zr_c2s_get_camlist_sn_sp(cloud_ctx* ctx, int use_sess) {
  if (!ctx->ready.load()) return -1;
  ctx->poll_countdown = CLOUD_POLL_SP_MS;
  cloud_reply reply;
  if (!fetch_serials(ctx, "c2s.get_list_sn_sp", ZR_CLOUD_SYNC_SP, use_sess, true, &reply))
    return -1;
  return zr_c2s_on_list_sn_sp(ctx, reply.body, reply.length, use_sess);
}

int zr_c2s_on_list_sn_sp(cloud_ctx* ctx, const char* body, int length, int use_sess) {
  cjson_ptr doc = cloud_parse({body, length});
  if (!doc) return -1;
  int changed = 0;
  int sn = 0;
  if (json_get_int(&sn, doc.get(), "devs_sn") == 0 && sn != ctx->dev_list_sn) {
    ctx->dev_list_sn = sn;
    changed |= 1;
  }
  if (json_get_int(&sn, doc.get(), "cams_sn") == 0 && sn != ctx->cam_list_sn) {
    ctx->cam_list_sn = sn;
    changed |= 2;
  }
  doc.reset();
  cloud_report(ctx, ZR_CLOUD_SYNC_SP, changed);
  if (changed & 1) refetch_on_failure(zr_c2s_get_dev_list_sp(ctx, use_sess), &ctx->dev_list_sn);
  if (changed & 2) refetch_on_failure(zr_c2s_get_cam_list_sp(ctx, use_sess), &ctx->cam_list_sn);
  return 0;
}

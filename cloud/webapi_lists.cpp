/*
 * Builds and reads the list commands: device and camera lists, their uploads, the list serials,
 * and the sessionid variants. Fetch builders request a new session key and send it as pkey_pass.
 * The readers parse the reply, decrypt protected members with ctx->session_key through the
 * decryptor read_list is instantiated with, and report the whole document. Uploads parse, protect
 * and print the caller's JSON and send it with its MD5 in the key, and their replies store the new
 * serial. The serial handlers compare the server's serials with the stored ones, refetch changed
 * lists, and set a serial to -1 when its refetch fails.
 */
#include "cloud/webapi_lists.h"

#include "cloud/crypto/md5.h"
#include "cloud/webapi_protect.h"

namespace {

// Most list keys begin with this digest of ctx->password; c2s_build_cam_list_sessionid is the
// exception.
std::string password_md5(const cloud_ctx& ctx) { return md5_hex(ctx.password); }

// Decrypts a 200 reply with the request's session key; false when a list or
// protected member the reply carries is of another type.
using reply_decryptor = bool (*)(cJSON* doc, const char* session_key);

template <reply_decryptor decrypt>
int read_list(cloud_ctx* ctx, const cloud_reply& reply, int event) {
  cjson_ptr doc = cloud_parse(reply);
  // A reply that does not parse, that its decryptor rejects, or that cloud_report_json does not
  // accept gives -1.
  if (!doc || !decrypt(doc.get(), ctx->session_key)) return -1;
  return cloud_report_json(ctx, event, doc.get()) ? 0 : -1;
}

bool decrypt_devs(cJSON* doc, const char* key) {
  if (!json_members_are(doc, {"devs"}, cJSON_IsArray)) return false;
  cloud_decrypt_array(doc, "devs", {"dev_user", "dev_pass"}, key);
  return true;
}
bool decrypt_devs_sp(cJSON* doc, const char* key) {
  if (!json_members_are(doc, {"devs"}, cJSON_IsArray)) return false;
  // The _sp decryptors also decrypt the device id member, which is named dev_id in device lists
  // and devid in camera groups.
  cloud_decrypt_array(doc, "devs", {"dev_id", "dev_user", "dev_pass"}, key);
  return true;
}
bool decrypt_cams(cJSON* doc, const char* key) {
  if (!json_members_are(doc, {"groups", "cams"}, cJSON_IsArray)) return false;
  zr_c2s_decrypt_cam_groups(doc, {"dev_user", "dev_pass"}, key);
  return true;
}
bool decrypt_cams_sp(cJSON* doc, const char* key) {
  if (!json_members_are(doc, {"groups", "cams"}, cJSON_IsArray)) return false;
  zr_c2s_decrypt_cam_groups(doc, {"devid", "dev_user", "dev_pass"}, key);
  return true;
}
bool decrypt_account(cJSON* doc, const char* key) {
  if (!json_members_are(doc, {"dev_user", "dev_pass"}, cJSON_IsString)) return false;
  cloud_decrypt_members(doc, {"dev_user", "dev_pass"}, key);
  return true;
}

// A new session key for the reply; a refused one fails the request.
std::string new_session_key(cloud_ctx* ctx, cloud_request& request) {
  std::string pkey_pass = cloud_new_session_key(ctx);
  // The request is marked failed, but building continues with the empty key.
  if (pkey_pass.empty()) request.fail();
  return pkey_pass;
}

// Members "user"[, "use_sess"], "key", "pkey_pass"; signature tail: P, "pkey_pass".
void build_list(cloud_ctx* ctx, const cloud_input& in, cloud_request& request, bool sp) {
  const std::string pkey_pass = new_session_key(ctx, request);
  request.text("user", ctx->user);
  if (sp) request.number("use_sess", in.use_sess);
  request.key({password_md5(*ctx), pkey_pass}).text("pkey_pass", pkey_pass);
}

// Signature tail: P, md5 of the content. A text that does not parse or whose
// members cannot be protected fails the request.
void build_upload(cloud_ctx* ctx, const cloud_input& in, cloud_request& request,
                  bool (*protect)(cJSON*), int update_sn) {
  std::string content;
  // A null text parses as an empty string, which cJSON rejects, so a missing list leaves content
  // empty and fails the request.
  cjson_ptr doc(cJSON_Parse(in.text ? in.text : ""));
  if (doc && protect(doc.get())) {
    // The exact text printed here is both digested into the key and sent as content, so the two
    // always match.
    char* printed = cJSON_Print(doc.get());
    if (printed) content = printed;
    cJSON_free(printed);
  }
  if (content.empty()) request.fail();
  request.text("user", ctx->user)
      .number("use_sess", in.use_sess)
      .key({password_md5(*ctx), md5_hex(content)});
  // A negative update_sn leaves the member out; the camera upload always passes -1.
  if (update_sn >= 0) request.number("update_sn", update_sn);
  request.text("content", content);
}

int read_upload(cloud_ctx* ctx, const cloud_reply& reply, int event, int* serial) {
  cjson_ptr answer = cloud_parse(reply);
  if (!answer || !json_members_are(answer.get(), {"sn"}, cJSON_IsNumber)) return -1;
  // The new serial is stored before the event is reported.
  json_get_int(serial, answer.get(), "sn");
  cloud_report(ctx, event, 0);
  return 0;
}

// Signature tail: P.
void build_serials(cloud_ctx* ctx, const cloud_input& in, cloud_request& request, bool sp) {
  request.text("user", ctx->user);
  if (sp) request.number("use_sess", in.use_sess);
  request.key({password_md5(*ctx)});
}

// A serial stored because it changed is unknown again when the fetch it
// started fails, so the next poll fetches again.
void refetch_on_failure(int rc, int* serial) {
  if (rc != 0) *serial = -1;
}

cloud_input sp_input(int use_sess) {
  cloud_input in;
  // Only use_sess is set; every other member keeps the default of cloud_input.
  in.use_sess = use_sess;
  return in;
}

}  // namespace

void c2s_build_list(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  build_list(ctx, in, request, false);
}

void c2s_build_list_sp(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  build_list(ctx, in, request, true);
}

void c2s_build_cam_list_sessionid(cloud_ctx* ctx, const cloud_input&, cloud_request& request) {
  const std::string pkey_pass = new_session_key(ctx, request);
  // This one signs with the password as stored, not its digest.
  request.text("user", ctx->user).key({ctx->password, pkey_pass}).text("pkey_pass", pkey_pass);
}

void c2s_build_dev_account_sessionid(cloud_ctx* ctx, const cloud_input& in,
                                     cloud_request& request) {
  const char* session_id = in.field(cloud_fields::session_id);
  // A missing session_id field is sent as an empty sessionid and is also signed empty.
  const std::string sid = session_id ? session_id : "";
  const std::string pkey_pass = new_session_key(ctx, request);
  request.text("sessionid", sid).key({sid, pkey_pass}).text("pkey_pass", pkey_pass);
}

void c2s_build_dev_list_upload(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  build_upload(ctx, in, request, cloud_protect_dev_list, in.update_sn);
}

void c2s_build_cam_list_upload(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  build_upload(ctx, in, request, cloud_protect_cam_list, -1);  // no "update_sn"
}

void c2s_build_serials(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  build_serials(ctx, in, request, false);
}

void c2s_build_serials_sp(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  build_serials(ctx, in, request, true);
}

int c2s_read_devs(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int event) {
  return read_list<decrypt_devs>(ctx, reply, event);
}

int c2s_read_devs_sp(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int event) {
  return read_list<decrypt_devs_sp>(ctx, reply, event);
}

int c2s_read_cams(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int event) {
  return read_list<decrypt_cams>(ctx, reply, event);
}

int c2s_read_cams_sp(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int event) {
  return read_list<decrypt_cams_sp>(ctx, reply, event);
}

int c2s_read_account(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int event) {
  return read_list<decrypt_account>(ctx, reply, event);
}

int c2s_read_dev_list_upload(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply,
                             int event) {
  return read_upload(ctx, reply, event, &ctx->dev_list_sn);
}

int c2s_read_cam_list_upload(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply,
                             int event) {
  return read_upload(ctx, reply, event, &ctx->cam_list_sn);
}

int c2s_read_camlist_sn(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int) {
  return zr_c2s_on_camlist_sn(ctx, reply.body, reply.length);
}

int c2s_read_list_sn_sp(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply, int) {
  return zr_c2s_on_list_sn_sp(ctx, reply.body, reply.length, in.use_sess);
}

// The non-_sp fetches run their command with a default input and return cloud_run_code's result.
int zr_c2s_get_dev_list(cloud_ctx* ctx) { return cloud_run_code(ctx, ZR_CLOUD_GET_DEV_LIST, {}); }

int zr_c2s_get_cam_list(cloud_ctx* ctx) { return cloud_run_code(ctx, ZR_CLOUD_GET_CAM_LIST, {}); }

int zr_c2s_get_camlist_sn(cloud_ctx* ctx) {
  return cloud_run_code(ctx, ZR_CLOUD_LIST_SERIAL, {});
}

int zr_c2s_get_dev_list_sp(cloud_ctx* ctx, int use_sess) {
  return cloud_run_code(ctx, ZR_CLOUD_GET_DEVICE_LIST_SP, sp_input(use_sess));
}

int zr_c2s_get_cam_list_sp(cloud_ctx* ctx, int use_sess) {
  return cloud_run_code(ctx, ZR_CLOUD_GET_CAM_LIST_SP, sp_input(use_sess));
}

int zr_c2s_get_camlist_sn_sp(cloud_ctx* ctx, int use_sess) {
  return cloud_run_code(ctx, ZR_CLOUD_SYNC_SP, sp_input(use_sess));
}

int zr_c2s_set_dev_list_sp(cloud_ctx* ctx, const char* list, int update_sn, int use_sess) {
  cloud_input in = sp_input(use_sess);
  in.text = list;
  // Passed through to build_upload, which omits the member when update_sn is negative.
  in.update_sn = update_sn;
  return cloud_run_code(ctx, ZR_CLOUD_UPDATE_DEVICE_LIST, in);
}

int zr_c2s_set_cam_list_sp(cloud_ctx* ctx, const char* list, int use_sess) {
  cloud_input in = sp_input(use_sess);
  in.text = list;
  return cloud_run_code(ctx, ZR_CLOUD_UPDATE_CAM_LIST, in);
}

int zr_c2s_on_camlist_sn(cloud_ctx* ctx, const char* body, int length) {
  cjson_ptr doc = cloud_parse({body, length});
  // The plain form reads a single "sn"; an unchanged or unreadable serial returns 0 and fetches
  // nothing.
  if (!doc || !json_members_are(doc.get(), {"sn"}, cJSON_IsNumber)) return -1;
  int sn = 0;
  // One serial for both lists, kept in the device-list serial.
  if (json_get_int(&sn, doc.get(), "sn") != 0 || sn == ctx->dev_list_sn) return 0;
  // The serial is stored before fetching. With devs 0 and cams -2, refetch_on_failure gets -2 and
  // sets the serial to -1, so the next poll refetches both lists.
  ctx->dev_list_sn = sn;
  doc.reset();  // the fetches reuse the reply buffer
  int devs = zr_c2s_get_dev_list(ctx);
  // The camera list is fetched even when the device fetch failed.
  int cams = zr_c2s_get_cam_list(ctx);
  refetch_on_failure(devs != 0 ? devs : cams, &ctx->dev_list_sn);
  return 0;
}

int zr_c2s_on_list_sn_sp(cloud_ctx* ctx, const char* body, int length, int use_sess) {
  cjson_ptr doc = cloud_parse({body, length});
  // The bits are 1 for devices and 2 for cameras. For example, an unchanged devs_sn with a new
  // cams_sn gives changed 2, and only the camera list is refetched.
  if (!doc || !json_members_are(doc.get(), {"devs_sn", "cams_sn"}, cJSON_IsNumber)) return -1;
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
  // The sync event carries the change mask (0 to 3) before any fetch starts.
  cloud_report(ctx, ZR_CLOUD_SYNC_SP, changed);
  // Each list's serial falls back to -1 on its own when its fetch fails.
  if (changed & 1) refetch_on_failure(zr_c2s_get_dev_list_sp(ctx, use_sess), &ctx->dev_list_sn);
  if (changed & 2) refetch_on_failure(zr_c2s_get_cam_list_sp(ctx, use_sess), &ctx->cam_list_sn);
  return 0;
}

/*
 * Fills the requests and reads the replies of the account commands. Each builder sets named
 * members and the values given to key, some before and some after the members. Passwords travel as
 * MD5 hex digests, wrapped by cloud_protect where they are sent. The readers parse the reply, copy
 * what it carries into the context or the event, and report through cloud_report. A return of -1
 * means the reply was not read.
 */
#include "cloud/webapi_account.h"

#include <cstring>

#include "cloud/crypto/md5.h"
#include "sdk/runtime/uuid.h"

namespace f = cloud_fields;

namespace {

// Longest access URL a reply may carry.
constexpr int kReplyUrlSize = 240;

// A null text becomes an empty string, so a missing field is sent empty.
std::string s(const char* text) { return text ? text : ""; }

}  // namespace

void c2s_build_access_url(cloud_ctx* ctx, const cloud_input&, cloud_request& request) {
  request.text("user", ctx->user).key({ctx->user});
}

void c2s_build_user_check(cloud_ctx*, const cloud_input& in, cloud_request& request) {
  request.text("user", s(in.text)).key({s(in.text)});
}

void c2s_build_user_regist(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  // Only the digest is used: it is sent protected and also given to key.
  const std::string password_md5 = md5_hex(s(in.field(f::password)));
  request.text("user", s(in.field(f::user)))
      .protected_text("pass", cloud_protect(password_md5))
      .key({password_md5})
      .text("sess", ctx->session_id)
      .text("vcode", s(in.field(f::vcode)))
      .text("nick", s(in.field(f::nick)))
      .text("email", s(in.field(f::email)))
      .text("mobile", s(in.field(f::mobile)));
}

void c2s_build_resetpass_email(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  const std::string user = s(in.field(f::user));
  const std::string vcode = s(in.field(f::vcode));
  // The key is built from user, session and code in that order, before any member is added.
  request.key({user, ctx->session_id, vcode})
      .text("user", user)
      .text("sess", ctx->session_id)
      .text("vcode", vcode);
}

void c2s_build_modify_pass(cloud_ctx*, const cloud_input& in, cloud_request& request) {
  const std::string new_md5 = md5_hex(s(in.field(f::new_password)));
  // The key holds the digests of both the old and the new password, but only the new digest is
  // sent, protected.
  request.text("user", s(in.field(f::user)))
      .key({md5_hex(s(in.field(f::old_password))), new_md5})
      .protected_text("pass", cloud_protect(new_md5));
}

void c2s_build_regverify_type(cloud_ctx*, const cloud_input&, cloud_request& request) {
  request.key({});
}

void c2s_build_pic_vcode(cloud_ctx* ctx, const cloud_input&, cloud_request& request) {
  char session[64] = {};
  // Each picture request replaces ctx->session_id with a new UUID string. A registration, reset or
  // picture check that follows sends the session of the latest picture.
  uuid_string_generate(session, sizeof session);
  cloud_copy(ctx->session_id, session);
  request.text("sess", ctx->session_id).key({ctx->session_id});
}

void c2s_build_pic_vcode_check(cloud_ctx* ctx, const cloud_input& in, cloud_request& request) {
  request.text("sess", ctx->session_id).key({ctx->session_id}).text("vcode", s(in.text));
}

int c2s_read_ack(cloud_ctx* ctx, const cloud_input&, const cloud_reply&, int event) {
  cloud_report(ctx, event, 0);
  return 0;
}

int c2s_read_access_url(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int event) {
  cjson_ptr doc = cloud_parse(reply);
  if (!doc) return -1;
  char url[kReplyUrlSize] = {};
  // The access URL is stored before the device URL is read. A reply lacking only the device URL
  // leaves the new access URL in place, returns -1 and leaves ready unset.
  if (json_get_string(url, sizeof url, doc.get(), "client_access_url") != 0) return -1;
  cloud_copy(ctx->access_url, url);
  std::memset(url, 0, sizeof url);
  if (json_get_string(url, sizeof url, doc.get(), "client_device_url") != 0) return -1;
  cloud_ctx_set_device_url(ctx, url);
  ctx->ready.store(1);
  cloud_report(ctx, event, 0);
  return 0;
}

int c2s_read_regverify_type(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply,
                            int event) {
  cjson_ptr doc = cloud_parse(reply);
  // When "type" is present it must be a number, otherwise the reply is refused.
  if (!doc || !json_members_are(doc.get(), {"type"}, cJSON_IsNumber)) return -1;
  int type = -1;  // a reply without "type"
  json_get_int(&type, doc.get(), "type");
  cloud_report(ctx, event, 0, type);
  return 0;
}

int c2s_read_pic_vcode(cloud_ctx* ctx, const cloud_input&, const cloud_reply& reply, int event) {
  // The body is handed over with its length, unparsed.
  cloud_report(ctx, event, 0, 0, reply.body, reply.length);
  return 0;
}

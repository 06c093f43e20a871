#pragma once
// Account commands: the access-address query, user check, registration,
// password reset and change, and the picture verification code. Each sends
// one request and reports one event; 0 when a 200 reply was read, else -1.
#include "cloud/cloud_ctx.h"

int zr_c2s_get_access_url(cloud_ctx* ctx);
int zr_c2s_user_check(cloud_ctx* ctx, const char* user);
int zr_c2s_user_regist(cloud_ctx* ctx, const char* user, const char* password, const char* vcode,
                       const char* nick, const char* email, const char* mobile);
int zr_c2s_user_resetpass_email(cloud_ctx* ctx, const char* user, const char* vcode);
int zr_c2s_user_modify_pass(cloud_ctx* ctx, const char* user, const char* old_password,
                            const char* new_password);
int zr_c2s_get_regverify_type(cloud_ctx* ctx);
int zr_c2s_get_pic_vcode(cloud_ctx* ctx);
int zr_c2s_pic_vcode_check(cloud_ctx* ctx, const char* vcode);

#pragma once
// Account commands: the access-address query, user check, registration,
// password reset and change, and the picture verification code. The builders
// and readers of their rows in the command table.
#include "cloud/command_table.h"

void c2s_build_access_url(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_user_check(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_user_regist(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_resetpass_email(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_modify_pass(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_regverify_type(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
// Makes a new session id and sends it.
void c2s_build_pic_vcode(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_pic_vcode_check(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);

// A 200 reply that carries nothing to read.
int c2s_read_ack(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply, int event);
// Stores both URLs and makes the context ready; a reply without them is
// still read (0) but reports nothing.
int c2s_read_access_url(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                        int event);
// The event's parameter is "type" (-1 when missing).
int c2s_read_regverify_type(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                            int event);
// The event's data is the reply body (the picture).
int c2s_read_pic_vcode(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                       int event);

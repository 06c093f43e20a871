#pragma once
// Device and camera list commands and the serial polls. Each posts to the
// client access URL and reports one event whose data is the list as JSON
// text; 0 when a 200 reply was read and understood, else -1.
// The builders and readers of their rows in the command table, and the
// requests the poll and the P2P library run directly.
#include "cloud/command_table.h"

// Poll periods set before the serial requests are sent.
constexpr int CLOUD_POLL_MS = 10000;
constexpr int CLOUD_POLL_SP_MS = 30000;

int zr_c2s_get_dev_list(cloud_ctx* ctx);
int zr_c2s_get_cam_list(cloud_ctx* ctx);
int zr_c2s_get_camlist_sn(cloud_ctx* ctx);
int zr_c2s_get_camlist_sn_sp(cloud_ctx* ctx, int use_sess);
int zr_c2s_get_dev_list_sp(cloud_ctx* ctx, int use_sess);
int zr_c2s_get_cam_list_sp(cloud_ctx* ctx, int use_sess);
int zr_c2s_set_dev_list_sp(cloud_ctx* ctx, const char* list, int update_sn, int use_sess);
int zr_c2s_set_cam_list_sp(cloud_ctx* ctx, const char* list, int use_sess);

// The list requests that carry a new session key: "user"[, "use_sess"],
// "key", "pkey_pass".
void c2s_build_list(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_list_sp(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_cam_list_sessionid(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_dev_account_sessionid(cloud_ctx* ctx, const cloud_input& in,
                                     cloud_request& request);
// The uploads of the input's text: "user", "use_sess", "key"[, "update_sn"], "content";
// only the device list sends "update_sn".
void c2s_build_dev_list_upload(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_cam_list_upload(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
// The serial requests: "user"[, "use_sess"], "key".
void c2s_build_serials(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
void c2s_build_serials_sp(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);

// The list replies, their protected members decrypted with the session key.
int c2s_read_devs(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply, int event);
int c2s_read_devs_sp(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply, int event);
int c2s_read_cams(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply, int event);
int c2s_read_cams_sp(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply, int event);
int c2s_read_account(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply, int event);
// The upload replies: the list's serial is stored from "sn".
int c2s_read_dev_list_upload(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                             int event);
int c2s_read_cam_list_upload(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                             int event);
// The serial replies (zr_c2s_on_camlist_sn, zr_c2s_on_list_sn_sp).
int c2s_read_camlist_sn(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                        int event);
int c2s_read_list_sn_sp(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                        int event);

// The readers of the serial replies (the fetches they start need a context
// whose requests reach a server). Exposed for the fuzz target.
int zr_c2s_on_camlist_sn(cloud_ctx* ctx, const char* body, int length);
int zr_c2s_on_list_sn_sp(cloud_ctx* ctx, const char* body, int length, int use_sess);

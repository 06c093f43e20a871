#pragma once
// Device and camera list commands and the serial polls. Each posts to the
// client access URL and reports one event whose data is the list as JSON
// text; 0 when a 200 reply was read and understood, else -1. All but
// "c2s.get_dev_account_sessionid" send nothing while the context is not ready.
#include "cloud/cloud_ctx.h"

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
int zr_c2s_get_cam_list_sessionid(cloud_ctx* ctx);
int zr_c2s_get_dev_account_sessionid(cloud_ctx* ctx, const char* session_id);

// The readers of the serial replies (the fetches they start need a context
// whose requests reach a server). Exposed for the fuzz target.
int zr_c2s_on_camlist_sn(cloud_ctx* ctx, const char* body, int length);
int zr_c2s_on_list_sn_sp(cloud_ctx* ctx, const char* body, int length, int use_sess);

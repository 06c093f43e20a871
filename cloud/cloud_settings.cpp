/*
 * Reads each setting afresh on every call, caching nothing; the user-API URL always uses plain
 * HTTP on port 3000.
 */
#include "cloud/cloud_settings.h"

#include "platform/settings/zronvif_settings.h"

std::string cloud_default_user_api_url() {
  return "http://" + zr_setting("CLOUD_SERVER") + ":3000/webapi/client";
}

std::string cloud_default_app_key() { return zr_setting("CLOUD_APP_KEY"); }

std::string cloud_default_app_secret() { return zr_setting("CLOUD_APP_SECRET"); }

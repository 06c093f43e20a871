#include "cloud/cloud_settings.h"

#include "sdk/runtime/settings.h"

namespace {
// Placeholders until the service's values are configured; the host is under
// the reserved .invalid domain so nothing outside is ever reached.
const char kServerDefault[] = "cloud.zronvif.invalid";
const char kAppKeyDefault[] = "00000000-0000-4000-8000-000000000000";
const char kAppSecretDefault[] = "zr-placeholder16";
}  // namespace

std::string cloud_default_user_api_url() {
  return "http://" + zr_setting("CLOUD_SERVER", kServerDefault) + ":3000/webapi/client";
}

std::string cloud_default_app_key() { return zr_setting("CLOUD_APP_KEY", kAppKeyDefault); }

std::string cloud_default_app_secret() {
  return zr_setting("CLOUD_APP_SECRET", kAppSecretDefault);
}

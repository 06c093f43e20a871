#pragma once
// The cloud service's built-in values, each a setting (ZRONVIF_<NAME>).
#include <string>

// "http://" + CLOUD_SERVER + ":3000/webapi/client".
std::string cloud_default_user_api_url();
// CLOUD_APP_KEY: a 36-character GUID text, sent as "app_key".
std::string cloud_default_app_key();
// CLOUD_APP_SECRET: 16 characters mixed into signatures.
std::string cloud_default_app_secret();

#pragma once
// Protected members of the device and camera lists: decrypted in replies
// (AES under the request's session key), RSA-protected in uploads. A replaced
// member is removed and added again at the end of its object.
#include <cjson/cJSON.h>

#include <initializer_list>

// Longest protected text a reply member may carry, and the decrypt buffer.
constexpr int kProtectedTextSize = 240;

// Decrypts each named member of object in place; a member that is not a
// string shorter than kProtectedTextSize, or does not decode, becomes "".
void cloud_decrypt_members(cJSON* object, std::initializer_list<const char*> names,
                           const char* session_key);
// Decrypts the named members of every object in the array member `array_name`.
void cloud_decrypt_array(cJSON* object, const char* array_name,
                         std::initializer_list<const char*> names, const char* session_key);
// The camera walk: every element of "groups" first (depth first, in order),
// then the named members of every element of "cams".
void zr_c2s_decrypt_cam_groups(cJSON* object, std::initializer_list<const char*> names,
                               const char* session_key);

// Replaces each named member present by its RSA-protected form. False when a
// member is not a string or its protected form is refused.
bool cloud_protect_members(cJSON* object, std::initializer_list<const char*> names);
// The device-list upload: "dev_id", "dev_user", "dev_pass" of every "devs" element.
bool cloud_protect_dev_list(cJSON* list);
// The camera-list upload: every camera reached by the walk has "devid",
// "dev_user", "dev_pass" protected and its "sn" removed.
bool cloud_protect_cam_list(cJSON* list);

/*
 * Decrypts and RSA-protects named string members of the cloud list JSON in place. for_each_object
 * visits the object elements of one array member, and walk_cameras recurses through "groups"
 * before the "cams" of each level; the public functions hand these walks a visitor that decrypts
 * or protects one object. A visitor that returns false stops the walk at once, and the false
 * passes up through every group level. Each replacement deletes the member and adds it again at
 * the end of its object.
 */
#include "cloud/webapi_protect.h"

#include <cstring>
#include <functional>

#include "cloud/crypto/aes_text.h"
#include "cloud/webapi_request.h"

namespace {

void replace_member(cJSON* object, const char* name, const char* text) {
  cJSON_DeleteItemFromObjectCaseSensitive(object, name);
  cJSON_AddStringToObject(object, name, text);
}

// Calls visit for every object element of the array member `name`; stops and
// returns false as soon as visit does.
bool for_each_object(cJSON* object, const char* name, const std::function<bool(cJSON*)>& visit) {
  cJSON* array = cJSON_GetObjectItemCaseSensitive(object, name);
  // A missing or non-array member counts as success, so a list without "devs" or "cams" passes
  // unchanged.
  if (!cJSON_IsArray(array)) return true;
  cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    // Elements that are not objects are skipped without stopping the walk.
    if (cJSON_IsObject(element) && !visit(element)) return false;
  }
  return true;
}

// Groups first, depth first, then the cameras of this level.
bool walk_cameras(cJSON* object, const std::function<bool(cJSON*)>& camera) {
  // A false from any nested group ends the walk before this level's cameras are visited.
  if (!for_each_object(object, "groups", [&](cJSON* group) { return walk_cameras(group, camera); }))
    return false;
  return for_each_object(object, "cams", camera);
}

}  // namespace

void cloud_decrypt_members(cJSON* object, std::initializer_list<const char*> names,
                           const char* session_key) {
  if (!cJSON_IsObject(object)) return;
  for (const char* name : names) {
    cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    // Absent members stay absent; only present ones are replaced.
    if (!item) continue;
    char cipher[kProtectedTextSize] = {};
    // When the member is not a string shorter than kProtectedTextSize, nothing is written and
    // cipher stays empty.
    json_get_string(cipher, sizeof cipher, object, name);
    // The decrypted text ends at the encrypting side's zero padding; the
    // buffer's zeros end one that fills every block.
    char plain[kProtectedTextSize] = {};
    static_assert(kProtectedTextSize > kAesDecryptCapacity, "room for the terminator");
    aes_decrypt_base64(cipher, plain, session_key);
    replace_member(object, name, plain);
  }
}

void cloud_decrypt_array(cJSON* object, const char* array_name,
                         std::initializer_list<const char*> names, const char* session_key) {
  for_each_object(object, array_name, [&](cJSON* element) {
    cloud_decrypt_members(element, names, session_key);
    return true;
  });
}

void zr_c2s_decrypt_cam_groups(cJSON* object, std::initializer_list<const char*> names,
                               const char* session_key) {
  if (!cJSON_IsObject(object)) return;
  walk_cameras(object, [&](cJSON* camera) {
    cloud_decrypt_members(camera, names, session_key);
    return true;
  });
}

bool cloud_protect_members(cJSON* object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!item) continue;
    // A present member that is not a string fails the whole upload instead of being sent
    // unprotected.
    if (!cJSON_IsString(item) || !item->valuestring) return false;
    std::string protected_text = cloud_protect(item->valuestring);
    // An empty result means the RSA step refused the text.
    if (protected_text.empty()) return false;
    replace_member(object, name, protected_text.c_str());
  }
  return true;
}

bool cloud_protect_dev_list(cJSON* list) {
  return for_each_object(list, "devs", [](cJSON* dev) {
    return cloud_protect_members(dev, {"dev_id", "dev_user", "dev_pass"});
  });
}

bool cloud_protect_cam_list(cJSON* list) {
  return walk_cameras(list, [](cJSON* camera) {
    if (!cloud_protect_members(camera, {"devid", "dev_user", "dev_pass"})) return false;
    // This runs only after the three credentials are protected; a failure returns first and leaves
    // the earlier cameras already converted.
    cJSON_DeleteItemFromObjectCaseSensitive(camera, "sn");
    return true;
  });
}

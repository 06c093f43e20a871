// The request envelope and signature, the JSON readers, the command text
// block, and the protected members of the lists (decrypted in replies,
// RSA-protected in uploads).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cloud/cloud_cmd.h"
#include "cloud/crypto/aes_text.h"
#include "cloud/webapi_protect.h"
#include "cloud/webapi_request.h"

namespace {

// Parse wraps cJSON_Parse in cjson_ptr. A failed parse gives an empty pointer, which the
// ASSERT_TRUE(doc) checks catch before any member is read.
cjson_ptr Parse(const std::string& text) { return cjson_ptr(cJSON_Parse(text.c_str())); }

// Members: joins the member names in their stored order with commas. The tests use it to see both
// which members exist and where replaced members ended up.
std::string Members(const cJSON* object) {
  std::string names;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, object) names += std::string(names.empty() ? "" : ",") + item->string;
  return names;
}

std::string Str(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "<none>";
}

// Each digest is of the bar-joined text shown beside it: method, key, time in decimal, secret,
// then each tail with its own leading bar. INT32_MIN checks that the sign and all ten digits are
// printed.
TEST(CloudSignature, FormatsWithZeroToThreeTailsAndNoTrailingBar) {
  struct Case {
    int32_t time;
    std::initializer_list<std::string> tails;
    const char* md5;  // of the text in the comment
  } cases[] = {
      {1700000000, {}, "0f8735cf2a99f37cd9a3392c8c078b1a"},               // m|K|1700000000|S
      {1700000000, {"a"}, "bbca7d8f2fb21bc467510b8aaea87e91"},            // ...|S|a
      {1700000000, {"a", "b"}, "4ddd40d03430218928c4c36bf8686c0e"},       // ...|S|a|b
      {INT32_MIN, {"a", "b", "c"}, "84efe412dcd6019ee59c9d0f31309e7b"},   // m|K|-2147483648|S|a|b|c
      {1700000000, {""}, "2d1a53407c08305407609d60ada10b00"},             // an empty tail keeps its bar
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_signature("m", "K", c.time, "S", c.tails), c.md5);
  // Long parts cannot overflow anything.
  std::string long_key(600, 'k');
  // A key and a tail of 600 characters each still give a 32-character hex digest.
  EXPECT_EQ(cloud_signature("m", long_key, 1, "S", {std::string(600, 'u')}).size(), 32u);
}

TEST(CloudEnvelope, MembersInOrderAndTheSignedTimeIsTheTimestamp) {
  cloud_ctx ctx;
  cloud_copy(ctx.app_key, "APPKEY");
  cloud_copy(ctx.app_secret, "SECRET");
  cloud_request request(ctx, "c2s.test");
  // key({"t1","t2"}) puts the signature member where it is called, after user and use_sess. It
  // signs with t1 and t2 as tails, as the expected order and the recomputed signature below show.
  request.text("user", "u").number("use_sess", 1).key({"t1", "t2"}).text("last", "x");
  ASSERT_TRUE(request.built());
  // print(false) indents with newlines, while print(true) gives one line with none.
  const std::string indented = request.print(false);
  EXPECT_NE(indented.find('\n'), std::string::npos);
  EXPECT_EQ(request.print(true).find('\n'), std::string::npos);
  cjson_ptr doc = Parse(indented);
  ASSERT_TRUE(doc);
  // msg, timestamp and app_key come first, ahead of the members in the order they were added.
  EXPECT_EQ(Members(doc.get()), "msg,timestamp,app_key,user,use_sess,key,last");
  const cJSON* ts = cJSON_GetObjectItem(doc.get(), "timestamp");
  ASSERT_TRUE(cJSON_IsNumber(ts));
  // The indented print puts a tab after the colon. Finding "timestamp":<tab><integer>, at the same
  // spot as the member's name shows that no fraction was printed.
  EXPECT_EQ(indented.find("timestamp\":\t" + std::to_string(int64_t(ts->valuedouble)) + ","),
            indented.find("timestamp\""));  // printed as a whole number
  EXPECT_NEAR(ts->valuedouble, double(time(nullptr)), 5.0);
  // The signature is recomputed from the printed timestamp, so the time that was signed and the
  // time that was sent must be the same value.
  EXPECT_EQ(Str(doc.get(), "key"),
            cloud_signature("c2s.test", "APPKEY", int32_t(ts->valuedouble), "SECRET", {"t1", "t2"}));
  EXPECT_EQ(Str(doc.get(), "app_key"), "APPKEY");

  // An empty text for a protected member is refused, and it leaves the whole request unbuilt, not
  // only that member.
  request.protected_text("pass", "");  // a refused protected member
  EXPECT_FALSE(request.built());
}

TEST(CloudJsonReaders, StringAndIntegerMembers) {
  cjson_ptr doc = Parse(R"({"s":"abc","e":"","n":42,"neg":-3,"f":2.9,"t":"12","big":1e12})");
  // out starts as "xyz" so that a refused read can be seen to keep the earlier contents.
  char out[4] = "xyz";
  EXPECT_EQ(json_get_string(out, sizeof out, doc.get(), "s"), 0);
  EXPECT_STREQ(out, "abc");
  // A size of 3 cannot hold "abc" and its NUL, so the read returns -1 and out still holds the
  // "abc" of the read before.
  EXPECT_EQ(json_get_string(out, 3, doc.get(), "s"), -1);  // not below the size
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(json_get_string(out, sizeof out, doc.get(), "e"), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(json_get_string(out, sizeof out, doc.get(), "n"), -1);
  EXPECT_EQ(json_get_string(out, sizeof out, doc.get(), "missing"), -1);
  // The rows show that 2.9 is cut to 2 and that 1e12 is clamped to INT32_MAX. The text "12" and a
  // missing member give -1 and keep the starting 7.
  struct {
    const char* name;
    int rc, value;
  } ints[] = {{"n", 0, 42},  {"neg", 0, -3},     {"f", 0, 2},        {"t", -1, 7},
              {"missing", -1, 7}, {"big", 0, INT32_MAX}};
  for (const auto& c : ints) {
    int value = 7;
    EXPECT_EQ(json_get_int(&value, doc.get(), c.name), c.rc) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST(CloudCommandRecord, TextsAreCutToTheirFields) {
  const std::string long_text(300, 'x');
  // Block fields are cut to their size less the NUL: user to 63, mobile to 15, device_name to 123.
  // A null text gives "". data_length is 684 whatever the texts are.
  auto cmd = cloud_cmd_with_block(ZR_CLOUD_USER_REGIST, {{cloud_fields::user, long_text.c_str()},
                                                      {cloud_fields::mobile, "0123456789abcdefXYZ"},
                                                      {cloud_fields::nick, nullptr}});
  EXPECT_EQ(cmd->data_length, 684);
  EXPECT_EQ(std::string(cmd->field(cloud_fields::user)), std::string(63, 'x'));
  EXPECT_STREQ(cmd->field(cloud_fields::mobile), "0123456789abcde");
  EXPECT_STREQ(cmd->field(cloud_fields::nick), "");
  EXPECT_STREQ(cmd->field(cloud_fields::session_id), "");
  auto name = cloud_cmd_with_block(ZR_CLOUD_BIND_USER_BROADCAST,
                                   {{cloud_fields::device_name, long_text.c_str()}});
  EXPECT_EQ(std::strlen(name->field(cloud_fields::device_name)), 123u);

  // A text command's data_length is the text length without the NUL (5 for "carol"). field() on it
  // gives "" because it holds no block.
  auto text = cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "carol");
  EXPECT_EQ(text->data_length, 5);
  EXPECT_STREQ(text->text(), "carol");
  EXPECT_STREQ(text->field(cloud_fields::user), "");  // not a block
  // An empty text leaves data null, and text() still gives "".
  auto empty = cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "");
  EXPECT_EQ(empty->data, nullptr);
  EXPECT_STREQ(empty->text(), "");
}

// Encrypt: writes into a zeroed buffer of kAesTextCapacity and expects success. Tests use it to
// build replies under a known key.
std::string Encrypt(const char* plain, const char* key) {
  char out[kAesTextCapacity] = {};
  EXPECT_EQ(ONVIF_EASY_AesEncrypt(plain, out, key), 0);
  return out;
}

TEST(CloudProtectedMembers, RepliesDecryptAtEveryDepthAndBadValuesBecomeEmpty) {
  const char* key = "0123456789abcdef0123456789abcdef";
  const std::string good = Encrypt("pw-deep", key);
  const std::string full = Encrypt("exactly-16-chars", key);  // fills its blocks but the pad
  struct Case {
    std::string value;  // JSON text of the member
    const char* plain;
  } cases[] = {
      {"\"" + good + "\"", "pw-deep"},
      {"\"" + full + "\"", "exactly-16-chars"},
      {"17", ""},                                          // not a string
      {"\"" + std::string(240, 'A') + "\"", ""},           // too long to read
      {"\"" + std::string(236, 'A') + "\"", ""},           // decodes to more than 127 bytes
      {"\"QUJD\"", ""},                                    // less than one block
      {"null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The same value sits three groups deep and in the top-level cams list. Each copy has a
    // neighbour member that must stay as it is.
    cjson_ptr doc = Parse(R"({"groups":[{"groups":[{"groups":[{"cams":[{"dev_pass":)" + c.value +
                          R"(,"name":"n"}]}]}]}],"cams":[{"dev_pass":)" + c.value + R"(,"devid":"keep"}]})");
    ASSERT_TRUE(doc);
    zr_c2s_decrypt_cam_groups(doc.get(), {"dev_pass"}, key);
    const cJSON* deep = cJSON_GetArrayItem(
        cJSON_GetObjectItem(
            cJSON_GetArrayItem(
                cJSON_GetObjectItem(
                    cJSON_GetArrayItem(
                        cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(doc.get(), "groups"), 0),
                                            "groups"),
                        0),
                    "groups"),
                0),
            "cams"),
        0);
    // A good value becomes its plain text. Each bad one (a number, 240 or 236 characters, a text
    // shorter than a block, null) becomes "" instead of keeping its old value.
    EXPECT_EQ(Str(deep, "dev_pass"), c.plain);
    EXPECT_EQ(Members(deep), "name,dev_pass");  // replaced members move to the end
    const cJSON* top = cJSON_GetArrayItem(cJSON_GetObjectItem(doc.get(), "cams"), 0);
    EXPECT_EQ(Str(top, "dev_pass"), c.plain);
    EXPECT_EQ(Str(top, "devid"), "keep");
  }
  // Lists of the wrong shape are left alone.
  for (const char* text : {R"({"devs":{"dev_pass":"x"}})", R"({"devs":[1,"a",null]})", "[]",
                           R"({"groups":"x","cams":[[]]})"}) {
    // Each wrong-shaped document goes through both decrypt calls. It must then compare equal,
    // case-sensitively, to a fresh parse of the same text, so nothing was added, removed or
    // changed.
    cjson_ptr doc = Parse(text);
    cloud_decrypt_array(doc.get(), "devs", {"dev_pass"}, key);
    zr_c2s_decrypt_cam_groups(doc.get(), {"dev_pass"}, key);
    char* printed = cJSON_PrintUnformatted(doc.get());
    cjson_ptr again = Parse(text);
    EXPECT_TRUE(cJSON_Compare(doc.get(), again.get(), true)) << printed;
    cJSON_free(printed);
  }
}

TEST(CloudProtectedMembers, UploadsProtectCredentialsAndDropCameraSerials) {
  cjson_ptr cams = Parse(
      R"({"groups":[{"name":"g","groups":[{"cams":[{"sn":1,"devid":"D1","x":true,"dev_pass":"p"}]}]}],"cams":[{"sn":2,"name":"c"}]})");
  // At every depth, sn is dropped from each camera, while devid and dev_pass are replaced by RSA
  // texts and so move behind the untouched x.
  ASSERT_TRUE(cloud_protect_cam_list(cams.get()));
  const cJSON* deep = cJSON_GetArrayItem(
      cJSON_GetObjectItem(
          cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(cams.get(), "groups"), 0),
                                                 "groups"),
                             0),
          "cams"),
      0);
  EXPECT_EQ(Members(deep), "x,devid,dev_pass");
  // 88 characters is the base64 of one 64-byte RSA block.
  EXPECT_EQ(Str(deep, "devid").size(), 88u);
  EXPECT_EQ(Members(cJSON_GetArrayItem(cJSON_GetObjectItem(cams.get(), "cams"), 0)), "name");

  cjson_ptr devs = Parse(R"({"devs":[{"dev_id":"D","dev_name":"n","dev_user":"u","sn":4}],"v":1})");
  // dev_id and dev_user are replaced and so move behind dev_name and sn, which stay as they were.
  ASSERT_TRUE(cloud_protect_dev_list(devs.get()));
  const cJSON* dev = cJSON_GetArrayItem(cJSON_GetObjectItem(devs.get(), "devs"), 0);
  EXPECT_EQ(Members(dev), "dev_name,sn,dev_id,dev_user");  // devices keep "sn"
  EXPECT_EQ(Str(dev, "dev_user").size(), 88u);

  // What one RSA block cannot carry, or what is not a text, refuses the upload.
  for (const char* text : {R"({"devs":[{"dev_pass":"0123456789012345678901234567890123456789012345678901234"}]})",
                           R"({"devs":[{"dev_user":5}]})"}) {
    // The 55-character dev_pass exceeds the 53 bytes that one 64-byte PKCS#1 v1.5 block carries,
    // and the numeric dev_user is not a text.
    cjson_ptr bad = Parse(text);
    EXPECT_FALSE(cloud_protect_dev_list(bad.get())) << text;
  }
}

}  // namespace

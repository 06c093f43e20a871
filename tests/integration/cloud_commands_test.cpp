// Every cloud command against the simulated cloud, run one record at a time on
// the test's thread: what reaches the server (members in order, the signed
// time, the signature and its tail, the URL) and the event each one reports;
// then the serial polls, uploads and each fault of the server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "cloud/cloud_client.h"
#include "cloud/cloud_cmd.h"
#include "tests/integration/cloud_sim.h"
#include "sdk/runtime/app_callback.h"

namespace {

using namespace cloudtest;
namespace f = cloud_fields;

class CloudCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    client = std::make_unique<CCloudClient>();
    zr_app_callback_set(&Events::Callback, &events);
  }
  void TearDown() override {
    client.reset();
    zr_app_callback_set(nullptr, nullptr);
    unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
  }
  void Login(int mode, const std::string& server) {
    client->SetLogin(server.c_str(), kUser, kPassword, kAppKey, kAppSecret, mode);
  }
  // Runs what is queued, delivers the results and returns them.
  std::vector<Event> Run(std::unique_ptr<cloud_cmd> cmd = nullptr) {
    if (cmd) client->PostCmd(std::move(cmd));
    client->ProcessCmd();
    client->DispatchResult();
    return events.Take();
  }
  // Web login made ready by "c2s.get_access_url".
  void ReadyWebLogin() {
    Login(CCloudClient::kModeWeb, sim.UserApiUrl());
    auto got = Run(cloud_cmd_new(ZR_CLOUD_LOGIN));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].status, 0);
    ASSERT_TRUE(client->Identity().ready);
  }

  SimCloud sim;
  Events events;
  std::unique_ptr<CCloudClient> client;
};

// The camera at the end of groups three deep.
const cJSON* DeepestCamera(const cJSON* list) {
  const cJSON* level = list;
  for (int depth = 0; depth < 3; ++depth)
    level = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(level, "groups"), 0);
  return cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(level, "cams"), 0);
}

struct CommandCase {
  const char* msg;
  std::function<std::unique_ptr<cloud_cmd>()> make;
  int tails;
  std::vector<int> codes;  // the events, in order, all with status 0 unless checked
  std::function<void(const std::vector<Event>&)> check;
};

TEST_F(CloudCommands, EveryCommandIsSignedAndReportedAsTheServerExpects) {
  ReadyWebLogin();
  const std::string dev_upload =
      R"({"devs":[{"dev_id":"D-9","dev_user":"u9","dev_pass":"p9","dev_name":"n9","extra":{"a":[1,2]}}],"version":7})";
  const std::string cam_upload =
      R"({"groups":[{"name":"g","groups":[{"name":"g2","cams":[{"devid":"D-1","dev_user":"u1","dev_pass":"p1","sn":5,"name":"c1"}]}]}],"cams":[{"devid":"D-2","dev_user":"u2","dev_pass":"p2","sn":6}]})";
  const std::vector<CommandCase> cases = {
      {"c2s.get_access_url", [] { return cloud_cmd_new(ZR_CLOUD_LOGIN); }, 1,
       {ZR_CLOUD_LOGIN}, nullptr},
      {"c2s.user_check", [] { return cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "carol"); }, 1,
       {ZR_CLOUD_USER_CHECK}, nullptr},
      {"c2s.get_pic_vcode", [] { return cloud_cmd_new(ZR_CLOUD_GET_PIC_VCODE); }, 1,
       {ZR_CLOUD_GET_PIC_VCODE},
       [](const std::vector<Event>& e) {
         Json body = Parse(e[0].data);  // the reply body as it came
         ASSERT_TRUE(body);
         EXPECT_EQ(Str(body.get(), "img"), "aW1hZ2U=");
       }},
      {"c2s.pic_vcode_check", [] { return cloud_cmd_with_text(ZR_CLOUD_VCODE_CHECK, "4711"); },
       1, {ZR_CLOUD_VCODE_CHECK}, nullptr},
      {"c2s.user_regist",
       [] {
         return cloud_cmd_with_block(ZR_CLOUD_USER_REGIST,
                                     {{f::user, "dave"}, {f::password, "dave-pw"}, {f::vcode, "4711"},
                                      {f::nick, "D"}, {f::email, "d@example.invalid"},
                                      {f::mobile, "555"}});
       },
       1, {ZR_CLOUD_USER_REGIST}, nullptr},
      {"c2s.user_resetpass_email",
       [] {
         return cloud_cmd_with_block(ZR_CLOUD_RESET_PASS_BY_EMAIL, {{f::user, "dave"}, {f::vcode, "4711"}});
       },
       3, {ZR_CLOUD_RESET_PASS_BY_EMAIL}, nullptr},
      {"c2s.user_modify_pass",
       [] {
         return cloud_cmd_with_block(ZR_CLOUD_MODIFY_PASS, {{f::user, "bob"},
                                                              {f::old_password, "builder"},
                                                              {f::new_password, "rebuilt"}});
       },
       2, {ZR_CLOUD_MODIFY_PASS}, nullptr},
      {"c2s.get_regverify_type", [] { return cloud_cmd_new(ZR_CLOUD_GET_REGVERIFY_TYPE); }, 0,
       {ZR_CLOUD_GET_REGVERIFY_TYPE},
       [](const std::vector<Event>& e) { EXPECT_EQ(e[0].param, 2); }},
      {"c2s.get_dev_list", [] { return cloud_cmd_new(ZR_CLOUD_GET_DEV_LIST); }, 2,
       {ZR_CLOUD_GET_DEV_LIST},
       [](const std::vector<Event>& e) {
         Json list = Parse(e[0].data);
         const cJSON* dev = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(list.get(), "devs"), 1);
         EXPECT_EQ(Str(dev, "dev_user"), "viewer");
         EXPECT_EQ(Str(dev, "dev_pass"), "garage-pw");
         EXPECT_EQ(Str(dev, "dev_id"), "DEV-0002");
       }},
      {"c2s.get_cam_list", [] { return cloud_cmd_new(ZR_CLOUD_GET_CAM_LIST); }, 2,
       {ZR_CLOUD_GET_CAM_LIST},
       [](const std::vector<Event>& e) {
         Json list = Parse(e[0].data);
         const cJSON* cam = DeepestCamera(list.get());
         EXPECT_EQ(Str(cam, "dev_pass"), "pass3");
         EXPECT_EQ(Str(cam, "devid"), "DEV-0003");
       }},
      {"c2s.get_camlist_sn", [] { return cloud_cmd_new(ZR_CLOUD_LIST_SERIAL); }, 1,
       {ZR_CLOUD_GET_DEV_LIST, ZR_CLOUD_GET_CAM_LIST}, nullptr},
      {"c2s.get_list_sn_sp",
       [&] {
         sim.Control(R"({"devs_sn": 5})");  // both serials differ from those held
         return cloud_cmd_new(ZR_CLOUD_SYNC_SP);
       },
       1,
       {ZR_CLOUD_SYNC_SP, ZR_CLOUD_GET_DEVICE_LIST_SP, ZR_CLOUD_GET_CAM_LIST_SP},
       [](const std::vector<Event>& e) { EXPECT_EQ(e[0].status, 3); }},
      {"c2s.get_dev_list_sp", [] { return cloud_cmd_new(ZR_CLOUD_GET_DEVICE_LIST_SP); }, 2,
       {ZR_CLOUD_GET_DEVICE_LIST_SP},
       [](const std::vector<Event>& e) {
         Json list = Parse(e[0].data);
         const cJSON* dev = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(list.get(), "devs"), 0);
         EXPECT_EQ(Str(dev, "dev_id"), "DEV-0001");
         EXPECT_EQ(Str(dev, "dev_pass"), "door-pw");
         EXPECT_EQ(Str(dev, "dev_name"), "front door");
       }},
      {"c2s.get_cam_list_sp", [] { return cloud_cmd_new(ZR_CLOUD_GET_CAM_LIST_SP); }, 2,
       {ZR_CLOUD_GET_CAM_LIST_SP},
       [](const std::vector<Event>& e) {
         Json list = Parse(e[0].data);
         const cJSON* cam = DeepestCamera(list.get());
         EXPECT_EQ(Str(cam, "devid"), "DEV-0003");
         EXPECT_EQ(Str(cam, "dev_user"), "user3");
         const cJSON* top = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(list.get(), "cams"), 0);
         EXPECT_EQ(Str(top, "dev_pass"), "pass4");
       }},
      {"c2s.set_dev_list_sp",
       [&] { return cloud_cmd_with_text(ZR_CLOUD_UPDATE_DEVICE_LIST, dev_upload.c_str()); }, 2,
       {ZR_CLOUD_UPDATE_DEVICE_LIST}, nullptr},
      {"c2s.set_cam_list_sp",
       [&] { return cloud_cmd_with_text(ZR_CLOUD_UPDATE_CAM_LIST, cam_upload.c_str()); }, 2,
       {ZR_CLOUD_UPDATE_CAM_LIST}, nullptr},
      {"c2s.get_cam_list_sessionid", [] { return cloud_cmd_new(ZR_CLOUD_WEB_LOGIN); },
       2, {ZR_CLOUD_WEB_LOGIN},
       [](const std::vector<Event>& e) {
         EXPECT_EQ(Str(DeepestCamera(Parse(e[0].data).get()), "dev_pass"), "pass3");
       }},
      {"c2s.get_dev_account_sessionid",
       [] {
         return cloud_cmd_with_block(ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION, {{f::session_id, "S-77"}});
       },
       2, {ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION},
       [](const std::vector<Event>& e) {
         Json reply = Parse(e[0].data);
         EXPECT_EQ(Str(reply.get(), "dev_user"), "shared-user");
         EXPECT_EQ(Str(reply.get(), "dev_pass"), "shared-pass");
         EXPECT_EQ(Str(reply.get(), "sessionid"), "S-77");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    auto got = Run(c.make());
    ASSERT_EQ(Codes(got), c.codes);
    for (size_t i = 0; i < got.size(); ++i) {
      if (i == 0 && c.check && std::string(c.msg) == "c2s.get_list_sn_sp") continue;
      EXPECT_EQ(got[i].status, 0) << i;
      if (got[i].code != ZR_CLOUD_GET_REGVERIFY_TYPE) { EXPECT_EQ(got[i].param, 0) << i; }
    }
    if (c.check) c.check(got);
    auto sent = sim.Requests(c.msg);
    ASSERT_FALSE(sent.empty());
    const cJSON* r = sent.back().get();
    EXPECT_TRUE(True(r, "order_ok")) << cJSON_PrintUnformatted(cJSON_GetObjectItem(r, "members"));
    EXPECT_TRUE(True(r, "time_ok"));
    EXPECT_TRUE(True(r, "key_ok"));  // the server signs with the "timestamp" it got
    EXPECT_TRUE(True(r, "path_ok"));
    EXPECT_EQ(Int(r, "tails"), c.tails);
    EXPECT_EQ(Int(r, "status"), 200);
    EXPECT_EQ(True(r, "compact"), std::string(c.msg) == "c2s.set_cam_list_sp");
    if (cJSON_GetObjectItem(r, "pass_ok")) { EXPECT_TRUE(True(r, "pass_ok")); }
    if (cJSON_GetObjectItem(r, "session_key_ok")) { EXPECT_TRUE(True(r, "session_key_ok")); }
    if (cJSON_GetObjectItem(r, "content_ok")) { EXPECT_TRUE(True(r, "content_ok")); }
    if (cJSON_GetObjectItem(r, "use_sess")) { EXPECT_EQ(Int(r, "use_sess"), 0); }
  }
  // The verification commands share one session.
  EXPECT_EQ(Str(sim.Requests("c2s.pic_vcode_check").back().get(), "sess"),
            Str(sim.Requests("c2s.get_pic_vcode").back().get(), "sess"));
  EXPECT_EQ(Str(sim.Requests("c2s.user_regist").back().get(), "sess"),
            Str(sim.Requests("c2s.get_pic_vcode").back().get(), "sess"));
  EXPECT_EQ(Int(sim.Requests("c2s.set_dev_list_sp").back().get(), "update_sn"), 1);

  // Uploads arrive with the protected members decrypting to the given values.
  Json state = sim.Control("{}");
  ASSERT_TRUE(state);
  const cJSON* devs = cJSON_GetObjectItemCaseSensitive(state.get(), "uploaded_devs");
  Json expected_devs = Parse(dev_upload);
  EXPECT_TRUE(cJSON_Compare(devs, expected_devs.get(), true))
      << cJSON_PrintUnformatted(devs);
  const cJSON* cams = cJSON_GetObjectItemCaseSensitive(state.get(), "uploaded_cams");
  Json expected_cams = Parse(cam_upload);
  // "sn" does not travel with the cameras.
  cJSON* deep = cJSON_GetArrayItem(
      cJSON_GetObjectItem(cJSON_GetArrayItem(
          cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(expected_cams.get(), "groups"), 0),
                              "groups"), 0), "cams"), 0);
  cJSON_DeleteItemFromObject(deep, "sn");
  cJSON_DeleteItemFromObject(cJSON_GetArrayItem(cJSON_GetObjectItem(expected_cams.get(), "cams"), 0), "sn");
  EXPECT_TRUE(cJSON_Compare(cams, expected_cams.get(), true)) << cJSON_PrintUnformatted(cams);

  // Each upload moved its serial on.
  EXPECT_EQ(Int(state.get(), "devs_sn"), 6);
  EXPECT_EQ(Int(state.get(), "cams_sn"), 2);
}

TEST_F(CloudCommands, UnchangedSerialReportsNothingAndAFailedFetchIsRepeated) {
  ReadyWebLogin();
  // The first fetch of a changed serial fails: the serial is forgotten, so the
  // next poll fetches again although the server's serial stayed.
  sim.Fault("c2s.get_dev_list", R"({"status": 503, "times": 1})");
  auto got = Run(cloud_cmd_new(ZR_CLOUD_LIST_SERIAL));
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_GET_DEV_LIST, ZR_CLOUD_GET_CAM_LIST}));
  EXPECT_EQ(got[0].status, 503);
  EXPECT_EQ(got[1].status, 0);
  got = Run(cloud_cmd_new(ZR_CLOUD_LIST_SERIAL));
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_GET_DEV_LIST, ZR_CLOUD_GET_CAM_LIST}));
  EXPECT_EQ(got[0].status, 0);
  // Now nothing changed: no event at all, and no list is fetched.
  EXPECT_TRUE(Run(cloud_cmd_new(ZR_CLOUD_LIST_SERIAL)).empty());
  EXPECT_EQ(sim.Requests("c2s.get_dev_list").size(), 2u);
  // A failing poll is the one time 0x10000003 is reported.
  sim.Fault("c2s.get_camlist_sn", R"({"status": 500, "times": 1})");
  got = Run(cloud_cmd_new(ZR_CLOUD_LIST_SERIAL));
  ASSERT_EQ(Codes(got), std::vector<int>{ZR_CLOUD_LIST_SERIAL});
  EXPECT_EQ(got[0].status, 500);

  // The same for the "_sp" serials, each on its own (the device-list serial
  // is the one the poll above keeps: move it on).
  sim.Control(R"({"devs_sn": 9})");
  sim.Fault("c2s.get_cam_list_sp", R"({"drop": true, "times": 1})");
  got = Run(cloud_cmd_new(ZR_CLOUD_SYNC_SP));
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_SYNC_SP, ZR_CLOUD_GET_DEVICE_LIST_SP,
                                          ZR_CLOUD_GET_CAM_LIST_SP}));
  EXPECT_EQ(got[0].status, 3);
  EXPECT_EQ(got[2].status, -1);
  got = Run(cloud_cmd_new(ZR_CLOUD_SYNC_SP));
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_SYNC_SP, ZR_CLOUD_GET_CAM_LIST_SP}));
  EXPECT_EQ(got[0].status, 2);
  EXPECT_EQ(got[1].status, 0);
  got = Run(cloud_cmd_new(ZR_CLOUD_SYNC_SP));
  ASSERT_EQ(Codes(got), std::vector<int>{ZR_CLOUD_SYNC_SP});
  EXPECT_EQ(got[0].status, 0);
  // A reply without a serial changes and fetches nothing for it.
  sim.Control(R"({"devs_sn": 40, "cams_sn": 41})");
  sim.Fault("c2s.get_list_sn_sp", R"({"missing": "devs_sn", "times": 1})");
  got = Run(cloud_cmd_new(ZR_CLOUD_SYNC_SP));
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_SYNC_SP, ZR_CLOUD_GET_CAM_LIST_SP}));
  EXPECT_EQ(got[0].status, 2);
}

TEST_F(CloudCommands, AccessUrlFaults) {
  ReadyWebLogin();
  // A URL of 240 characters is not taken: nothing reported, still ready, and
  // the lists still go to the old access path.
  sim.Fault("c2s.get_access_url", R"({"long_url": true, "times": 1})");
  EXPECT_EQ(Run(cloud_cmd_new(ZR_CLOUD_LOGIN)).at(0).status, -1);
  EXPECT_TRUE(client->Identity().ready);
  EXPECT_EQ(Codes(Run(cloud_cmd_new(ZR_CLOUD_GET_DEVICE_LIST_SP))),
            std::vector<int>{ZR_CLOUD_GET_DEVICE_LIST_SP});
  EXPECT_TRUE(True(sim.Requests("c2s.get_dev_list_sp").back().get(), "path_ok"));
  // A reply without the device URL, or not JSON: -1, still ready.
  for (const char* rule : {R"({"missing": "client_device_url", "times": 1})",
                           R"({"malformed": true, "times": 1})"}) {
    SCOPED_TRACE(rule);
    sim.Fault("c2s.get_access_url", rule);
    auto got = Run(cloud_cmd_new(ZR_CLOUD_LOGIN));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, -1);
    EXPECT_TRUE(client->Identity().ready);
  }
  EXPECT_EQ(client->Identity().device_url, sim.Base() + "/webapi/device/d1");
  // A transport failure reports -1 and leaves the flag.
  sim.Fault("c2s.get_access_url", R"({"drop": true, "times": 1})");
  auto got = Run(cloud_cmd_new(ZR_CLOUD_LOGIN));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, -1);
  EXPECT_TRUE(client->Identity().ready);
  // 500 reports 500 and clears ready: the gated commands then send nothing
  // and report that they were not logged in.
  sim.Fault("c2s.get_access_url", R"({"status": 500, "times": 1})");
  got = Run(cloud_cmd_new(ZR_CLOUD_LOGIN));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 500);
  EXPECT_FALSE(client->Identity().ready);
  const size_t sent = sim.Requests().size();
  for (int32_t code : std::initializer_list<int32_t>{ZR_CLOUD_GET_DEVICE_LIST_SP,
                                                     ZR_CLOUD_GET_REGVERIFY_TYPE, ZR_CLOUD_SYNC_SP,
                                                     ZR_CLOUD_MODIFY_PASS, ZR_CLOUD_UPDATE_DEVICE_LIST}) {
    got = Run(cloud_cmd_new(code));
    ASSERT_EQ(got.size(), 1u) << std::hex << code;
    EXPECT_EQ(got[0].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN) << std::hex << code;
  }
  EXPECT_EQ(sim.Requests().size(), sent);
}

TEST_F(CloudCommands, ServerFaultsGiveTheirStatus) {
  ReadyWebLogin();
  struct Case {
    const char* rule;
    int status;
  } cases[] = {
      {R"({"bad_key": true, "times": 1})", 403},  // the server's answer to a wrong signature
      {R"({"status": 502, "times": 1})", 502},
      {R"({"drop": true, "times": 1})", -1},
      {R"({"huge": true, "times": 1})", -1},  // over the HTTP client's 4 MiB cap
      {R"({"malformed": true, "times": 1})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    sim.Fault("c2s.get_cam_list_sp", c.rule);
    auto got = Run(cloud_cmd_new(ZR_CLOUD_GET_CAM_LIST_SP));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, ZR_CLOUD_GET_CAM_LIST_SP);
    EXPECT_EQ(got[0].status, c.status);
    EXPECT_TRUE(got[0].data.empty());
  }
  // A reply without "type" reports -1 as its parameter.
  sim.Fault("c2s.get_regverify_type", R"({"missing": "type", "times": 1})");
  auto got = Run(cloud_cmd_new(ZR_CLOUD_GET_REGVERIFY_TYPE));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].param, -1);
  // A login with the wrong secret is refused with the server's status.
  client->SetLogin(sim.UserApiUrl().c_str(), kUser, kPassword, kAppKey, "not-the-secret",
                   CCloudClient::kModeWeb);
  got = Run(cloud_cmd_new(ZR_CLOUD_LOGIN));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 403);
  EXPECT_FALSE(True(sim.Requests().back().get(), "key_ok"));
}

// Every command answered 200 with a body it cannot use reports once under its
// own code: -1 when it reads the body; a command that reads nothing reports
// 0, and the picture code hands the body on as it came.
TEST_F(CloudCommands, UnusableRepliesAreReportedOnceByEveryCommand) {
  ReadyWebLogin();
  enum Reads { kReads, kAcknowledges, kHandsOn };
  struct Command {
    const char* msg;
    std::function<std::unique_ptr<cloud_cmd>()> make;
    Reads reads;
  };
  const std::vector<Command> commands = {
      {"c2s.get_access_url", [] { return cloud_cmd_new(ZR_CLOUD_LOGIN); }, kReads},
      {"c2s.get_dev_list", [] { return cloud_cmd_new(ZR_CLOUD_GET_DEV_LIST); }, kReads},
      {"c2s.get_cam_list", [] { return cloud_cmd_new(ZR_CLOUD_GET_CAM_LIST); }, kReads},
      {"c2s.get_camlist_sn", [] { return cloud_cmd_new(ZR_CLOUD_LIST_SERIAL); }, kReads},
      {"c2s.get_regverify_type", [] { return cloud_cmd_new(ZR_CLOUD_GET_REGVERIFY_TYPE); }, kReads},
      {"c2s.get_cam_list_sessionid", [] { return cloud_cmd_new(ZR_CLOUD_WEB_LOGIN); }, kReads},
      {"c2s.get_dev_account_sessionid",
       [] { return cloud_cmd_with_block(ZR_CLOUD_DEVICE_ACCOUNT_WITH_SESSION, {{f::session_id, "S-1"}}); },
       kReads},
      {"c2s.get_cam_list_sp", [] { return cloud_cmd_new(ZR_CLOUD_GET_CAM_LIST_SP); }, kReads},
      {"c2s.get_dev_list_sp", [] { return cloud_cmd_new(ZR_CLOUD_GET_DEVICE_LIST_SP); }, kReads},
      {"c2s.set_dev_list_sp", [] { return cloud_cmd_with_text(ZR_CLOUD_UPDATE_DEVICE_LIST, R"({"devs":[]})"); },
       kReads},
      {"c2s.set_cam_list_sp", [] { return cloud_cmd_with_text(ZR_CLOUD_UPDATE_CAM_LIST, R"({"cams":[]})"); },
       kReads},
      {"c2s.get_list_sn_sp", [] { return cloud_cmd_new(ZR_CLOUD_SYNC_SP); }, kReads},
      {"c2s.user_check", [] { return cloud_cmd_with_text(ZR_CLOUD_USER_CHECK, "carol"); }, kAcknowledges},
      {"c2s.user_modify_pass",
       [] {
         // Another account's: the web login's signature needs alice's password as it was.
         return cloud_cmd_with_block(ZR_CLOUD_MODIFY_PASS, {{f::user, "bob"},
                                                            {f::old_password, "builder"},
                                                            {f::new_password, "builder"}});
       },
       kAcknowledges},
      {"c2s.pic_vcode_check", [] { return cloud_cmd_with_text(ZR_CLOUD_VCODE_CHECK, "4711"); }, kAcknowledges},
      {"c2s.get_pic_vcode", [] { return cloud_cmd_new(ZR_CLOUD_GET_PIC_VCODE); }, kHandsOn},
  };
  static const char kNulInside[] = "{\"sn\": 1, \"devs\": []}\0{\"x\": 1}";
  // Bodies sent as they stand, and members of the real reply given other types.
  struct Reply {
    const char* name;
    std::string body;
    const char* replace;  // JSON object, or null to send `body`
  };
  const std::vector<Reply> replies = {
      {"garbage", "garbage <html>", nullptr},
      {"empty", "", nullptr},
      {"arrays 200000 deep", std::string(200000, '[') + std::string(200000, ']'), nullptr},
      {"a NUL inside", std::string(kNulInside, sizeof kNulInside - 1), nullptr},
      {"an array, not an object", "[1, 2]", nullptr},
      {"an object, then more", R"({"sn": 1} {"sn": 2})", nullptr},
      {"wrong member types", "",
       R"({"client_access_url": 5, "client_device_url": [], "devs": 5, "groups": {}, "cams": "c",)"
       R"( "sn": "7", "devs_sn": "8", "cams_sn": null, "type": "1", "dev_user": 5, "dev_pass": {}})"},
  };
  for (const Reply& r : replies) {
    Json rule(cJSON_CreateObject());
    if (r.replace)
      cJSON_AddItemToObject(rule.get(), "replace", cJSON_Parse(r.replace));
    else
      cJSON_AddItemToObject(rule.get(), "body", cJSON_CreateString(r.body.c_str()));
    cJSON_AddNumberToObject(rule.get(), "times", 1);
    char* printed = cJSON_PrintUnformatted(rule.get());
    const std::string text = printed;
    cJSON_free(printed);
    // cJSON ends the body at its NUL: put the escaped NUL back.
    const std::string rule_text = r.replace || r.body.find('\0') == std::string::npos
                                      ? text
                                      : R"({"body": "{\"sn\": 1, \"devs\": []}\u0000{\"x\": 1}", "times": 1})";
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(r.name) + ": " + c.msg);
      sim.Fault(c.msg, rule_text);
      const size_t sent = sim.Requests(c.msg).size();
      auto got = Run(c.make());
      EXPECT_EQ(sim.Requests(c.msg).size(), sent + 1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].code, c.make()->code);
      EXPECT_EQ(got[0].status, c.reads == kReads ? -1 : 0);
      if (c.reads == kHandsOn && !r.replace) {
        EXPECT_EQ(got[0].data, r.body);
      }
      if (c.reads == kReads) {
        EXPECT_TRUE(got[0].data.empty());
      }
      EXPECT_TRUE(client->Identity().ready);
    }
  }
}

// Commands posted with a login whose addresses are not known yet send nothing
// and report once that they were not logged in.
TEST_F(CloudCommands, CommandsBeforeTheAddressesAreKnownReportNotLoggedIn) {
  Login(CCloudClient::kModeWeb, sim.UserApiUrl());
  for (int32_t code : {ZR_CLOUD_GET_DEV_LIST, ZR_CLOUD_LIST_SERIAL, ZR_CLOUD_GET_CAM_LIST, ZR_CLOUD_MODIFY_PASS,
                       ZR_CLOUD_GET_REGVERIFY_TYPE, ZR_CLOUD_WEB_LOGIN, ZR_CLOUD_SYNC_SP,
                       ZR_CLOUD_UPDATE_DEVICE_LIST, ZR_CLOUD_UPDATE_CAM_LIST, ZR_CLOUD_GET_DEVICE_LIST_SP,
                       ZR_CLOUD_GET_CAM_LIST_SP}) {
    SCOPED_TRACE(code);
    auto got = Run(cloud_cmd_with_text(code, "{}"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, code);
    EXPECT_EQ(got[0].status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
  }
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(CloudCommands, RequestsThatCannotBeBuiltAreNotSent) {
  ReadyWebLogin();
  const size_t sent = sim.Requests().size();
  // An upload text that is not JSON, and a credential too long for one RSA block.
  EXPECT_EQ(Run(cloud_cmd_with_text(ZR_CLOUD_UPDATE_DEVICE_LIST, "{not json")).at(0).status, -2);
  EXPECT_EQ(Run(cloud_cmd_with_text(ZR_CLOUD_UPDATE_CAM_LIST,
                                    R"({"cams":[{"dev_pass":"0123456789012345678901234567890123456789012345678901234"}]})"))
                .at(0)
                .status,
            -2);
  EXPECT_EQ(Run(cloud_cmd_with_text(ZR_CLOUD_UPDATE_DEVICE_LIST, R"({"devs":[{"dev_user":7}]})"))
                .at(0)
                .status,
            -2);
  // A cloud key that does not load: no session key can be sent.
  setenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY", "00", 1);
  auto got = Run(cloud_cmd_new(ZR_CLOUD_GET_DEVICE_LIST_SP));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, -2);
  EXPECT_EQ(sim.Requests().size(), sent);
}

TEST_F(CloudCommands, SessionLoginIsReadyAtOnceAndPassesTheSessionFlag) {
  Login(CCloudClient::kModeWebSession, sim.AccessUrl());
  EXPECT_TRUE(client->Identity().ready);
  auto got = Run(cloud_cmd_new(ZR_CLOUD_SYNC_SP));
  ASSERT_EQ(Codes(got), (std::vector<int>{ZR_CLOUD_SYNC_SP, ZR_CLOUD_GET_DEVICE_LIST_SP,
                                          ZR_CLOUD_GET_CAM_LIST_SP}));
  EXPECT_EQ(got[0].status, 3);
  for (const char* msg : {"c2s.get_list_sn_sp", "c2s.get_dev_list_sp", "c2s.get_cam_list_sp"})
    EXPECT_EQ(Int(sim.Requests(msg).back().get(), "use_sess"), 1) << msg;
  EXPECT_TRUE(sim.Requests("c2s.get_access_url").empty());
  // No poll in this mode, whatever the countdown.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Run().empty());
  EXPECT_EQ(sim.Requests("c2s.get_camlist_sn").size(), 0u);

  // Without a server URL nothing is ready and nothing is sent.
  Login(CCloudClient::kModeWebSession, "");
  EXPECT_FALSE(client->Identity().ready);
  EXPECT_EQ(Run(cloud_cmd_new(ZR_CLOUD_SYNC_SP)).at(0).status, ZR_CLOUD_STATUS_NOT_LOGGED_IN);
  EXPECT_EQ(sim.Requests("c2s.get_list_sn_sp").size(), 1u);
}

TEST(CloudDefaultServer, TheDefaultUserApiUrlNamesTheConfiguredServer) {
  // A loopback address of this test's own, at the fixed port of the user API.
  const std::string host = "127.0.38.17";
  setenv("ZRONVIF_CLOUD_SERVER", host.c_str(), 1);
  SimCloud sim;
  ASSERT_TRUE(sim.Start({}, host, 3000)) << "port 3000 on " << host << " is taken";
  Events events;
  CCloudClient client;
  zr_app_callback_set(&Events::Callback, &events);
  client.SetLogin("", kUser, kPassword, kAppKey, kAppSecret, CCloudClient::kModeWeb);
  client.PostCmd(cloud_cmd_new(ZR_CLOUD_LOGIN));
  client.ProcessCmd();
  client.DispatchResult();
  auto got = events.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 0);
  EXPECT_TRUE(True(sim.Requests("c2s.get_access_url").at(0).get(), "path_ok"));
  zr_app_callback_set(nullptr, nullptr);
  unsetenv("ZRONVIF_CLOUD_SERVER");
  unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
}

}  // namespace

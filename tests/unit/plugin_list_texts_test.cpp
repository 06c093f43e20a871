// The device and camera list texts: the readers merging lists into the record
// maps, the device-information reply and its camera text, and the upload
// texts byte for byte as the library receives them.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "plugin/sessions/list_texts.h"

namespace {
using npzr::CameraMap;
using npzr::DeviceMap;
using npzr::TextOf;

// Stop predicate that never asks ApplyDevList to stop, so every member is read.
bool NeverStopping() { return false; }
// Login callback that opens nothing, so login.id stays as ApplyDevList leaves it.
void NoLogin(npzr::DevInfoP2P&) {}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(PluginListTexts, DeviceListReadsEveryMember) {
  DeviceMap devices;
  npzr::ApplyDevList(
      R"({"devs":[{"dev_id":"K1","name":"Hall \"A\" \u00e9","vendor":"V","model":"M",)"
      R"("dev_user":"admin","dev_pass":"pw","status_sp":3,"dev_port":34567,)"
      R"("dev_http_port":80,"channels":["c1","c2"]}]})",
      devices, NeverStopping, NoLogin);
  auto d = devices.Find("K1");
  ASSERT_TRUE(d);
  EXPECT_EQ(TextOf(d->key), "K1");
  EXPECT_EQ(TextOf(d->name), "Hall \"A\" \xC3\xA9");
  EXPECT_EQ(TextOf(d->vendor), "V");
  EXPECT_EQ(TextOf(d->model), "M");
  EXPECT_EQ(TextOf(d->user), "admin");
  EXPECT_EQ(TextOf(d->password), "pw");
  EXPECT_EQ(d->state, 3);
  EXPECT_EQ(d->dev_port, 34567);
  EXPECT_EQ(d->web_port, 80);
  ASSERT_EQ(d->chl_count, 2);
  EXPECT_EQ(TextOf(d->chl_ids[1]), "c2");
  EXPECT_EQ(d->login.id, 0);
}

// Each case first seeds device K with dev_port 9 and channels ["x","old"]. It then merges a second
// list for the same key, showing what a member overwrites and what it leaves.
TEST(PluginListTexts, DeviceListBoundsAndMerges) {
  struct Case {
    const char* what;
    std::string entry;  // members after "dev_id":"K"
    std::function<void(const npzr::DevInfoP2P&)> check;
  };
  std::string channels70 = "[";
  // Builds the array ["c0","c1",...,"c69"], six entries more than the 64 the record keeps.
  for (int i = 0; i < 70; ++i) channels70 += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
  channels70 += "]";
  // Texts have different limits. A 240-byte name is dropped to empty while 239 bytes survive. An
  // over-long user is instead cut to 119 bytes. A non-string name reads as empty, while an absent
  // number keeps its old value.
  const std::vector<Case> cases = {
      {"70 channel ids keep 64", ",\"channels\":" + channels70,
       [](const npzr::DevInfoP2P& d) {
         EXPECT_EQ(d.chl_count, 64);
         EXPECT_EQ(TextOf(d.chl_ids[63]), "c63");
       }},
      {"a name of 240 bytes is too long", ",\"name\":\"" + Repeat('n', 240) + "\"",
       [](const npzr::DevInfoP2P& d) { EXPECT_EQ(TextOf(d.name), ""); }},
      {"a name of 239 bytes is kept", ",\"name\":\"" + Repeat('n', 239) + "\"",
       [](const npzr::DevInfoP2P& d) { EXPECT_EQ(TextOf(d.name).size(), 239u); }},
      {"a user longer than its field is cut", ",\"dev_user\":\"" + Repeat('u', 200) + "\"",
       [](const npzr::DevInfoP2P& d) { EXPECT_EQ(TextOf(d.user), Repeat('u', 119)); }},
      {"a name that is no string reads as empty", ",\"name\":5",
       [](const npzr::DevInfoP2P& d) { EXPECT_EQ(TextOf(d.name), ""); }},
      {"a missing number keeps its value", ",\"name\":\"x\"",
       [](const npzr::DevInfoP2P& d) { EXPECT_EQ(d.dev_port, 9); }},
      {"true reads as 1", ",\"status_sp\":true",
       [](const npzr::DevInfoP2P& d) { EXPECT_EQ(d.state, 1); }},
      {"a channel that is no string leaves its slot", ",\"channels\":[\"a\",7]",
       [](const npzr::DevInfoP2P& d) {
         EXPECT_EQ(d.chl_count, 2);
         EXPECT_EQ(TextOf(d.chl_ids[1]), "old");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceMap devices;
    npzr::ApplyDevList(R"({"devs":[{"dev_id":"K","dev_port":9,"channels":["x","old"]}]})",
                       devices, NeverStopping, NoLogin);
    // The merge must update the existing record in place rather than add a second one, hence the
    // size check of 1.
    npzr::ApplyDevList(("{\"devs\":[{\"dev_id\":\"K\"" + c.entry + "}]}").c_str(), devices,
                       NeverStopping, NoLogin);
    ASSERT_EQ(devices.Size(), 1u);
    c.check(*devices.Find("K"));
  }
}

// The login callback runs after the plain members are read but before the channels. So it sees A
// with port 5 and no channels yet. An element with no dev_id also reaches it, with an empty key
// and port 0.
TEST(PluginListTexts, DeviceListOpensTheLoginBetweenMembersAndChannels) {
  DeviceMap devices;
  std::vector<std::string> seen;
  npzr::ApplyDevList(
      R"({"devs":[{"dev_id":"A","dev_port":5,"channels":["c"]},{"name":"no key"}]})", devices,
      NeverStopping, [&seen](npzr::DevInfoP2P& d) {
        seen.push_back(TextOf(d.key) + ":" + std::to_string(d.dev_port) + ":" +
                       std::to_string(d.chl_count));
        // The id set inside the callback must survive the rest of the read.
        d.login.id = 4;
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"A:5:0", ":0:0"}));
  EXPECT_EQ(devices.Find("A")->login.id, 4);
  ASSERT_TRUE(devices.Find(""));  // an element without a key is stored under ""
  EXPECT_EQ(TextOf(devices.Find("")->name), "no key");
}

// With the stop predicate true, the record for A is still created. However, no member is read, no
// channel is stored, and the login callback is never called.
TEST(PluginListTexts, StoppingCreatesTheRecordButReadsNothing) {
  DeviceMap devices;
  bool opened = false;
  npzr::ApplyDevList(R"({"devs":[{"dev_id":"A","name":"n","channels":["c"]}]})", devices,
                     [] { return true; }, [&opened](npzr::DevInfoP2P&) { opened = true; });
  ASSERT_TRUE(devices.Find("A"));
  EXPECT_EQ(TextOf(devices.Find("A")->name), "");
  EXPECT_EQ(devices.Find("A")->chl_count, 0);
  EXPECT_FALSE(opened);
}

TEST(PluginListTexts, UnparsableOrShapelessListsChangeNothing) {
  // Covers empty and null text, broken JSON, a top level that is an array, and a devs member that
  // is not an array. None may add a record to either map.
  const char* const texts[] = {"", "{", "not json", "[1,2]", "{\"devs\":5}", nullptr};
  for (const char* text : texts) {
    DeviceMap devices;
    CameraMap cameras;
    npzr::ApplyDevList(text, devices, NeverStopping, NoLogin);
    npzr::ApplyCamList(text, cameras);
    EXPECT_EQ(devices.Size(), 0u) << (text ? text : "(null)");
    EXPECT_EQ(cameras.Size(), 0u) << (text ? text : "(null)");
  }
}

// Cameras are gathered from the top-level cams and from cams inside groups nested three levels
// down. A camera new to the map starts with stream -1.
TEST(PluginListTexts, CameraListWalksGroupsThreeDeep) {
  CameraMap cameras;
  ASSERT_TRUE(npzr::ApplyCamList(
      R"({"cams":[{"id":"top"}],"groups":[{"cams":[{"id":"g1"}],)"
      R"("groups":[{"groups":[{"cams":[{"id":"g3","name":"deep"}]}]}]}]})",
      cameras));
  EXPECT_EQ(cameras.Size(), 3u);
  ASSERT_TRUE(cameras.Find("g3"));
  EXPECT_EQ(TextOf(cameras.Find("g3")->name), "deep");
  EXPECT_EQ(cameras.Find("g3")->stream, -1);
  EXPECT_TRUE(cameras.Find("top"));
  EXPECT_TRUE(cameras.Find("g1"));
}

// Camera text members have bounds too. A 63-byte name fits and a 64-byte one reads as empty. A
// 120-byte password reads as empty, while a 100-byte devid is kept whole.
TEST(PluginListTexts, CameraListReadsEveryMemberWithItsBound) {
  const std::string long_key = Repeat('k', 100);
  CameraMap cameras;
  npzr::ApplyCamList(("{\"cams\":[{\"id\":\"C\",\"sn\":4,\"shared\":true,\"name\":\"" +
                      Repeat('n', 63) + "\",\"type\":2,\"devid\":\"" + long_key +
                      "\",\"chlid\":3,\"dev_user\":\"u\",\"dev_pass\":\"" + Repeat('p', 120) +
                      "\",\"onvif_port\":8899,\"state\":1,\"pic_sn\":\"P\",\"ptz\":1}]}")
                         .c_str(),
                     cameras);
  auto c = cameras.Find("C");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sn, 4);
  EXPECT_EQ(c->shared, 1);
  EXPECT_EQ(TextOf(c->name).size(), 63u);
  EXPECT_EQ(c->type, 2);
  EXPECT_EQ(TextOf(c->devid), long_key);  // device keys past 64 bytes still find their device
  EXPECT_EQ(c->chlid, 3);
  EXPECT_EQ(TextOf(c->dev_user), "u");
  EXPECT_EQ(TextOf(c->dev_pass), "");  // 120 bytes are over the bound
  EXPECT_EQ(c->onvif_port, 8899);
  EXPECT_EQ(c->state, 1);
  EXPECT_EQ(TextOf(c->pic_sn), "P");
  EXPECT_EQ(c->ptz, 1);
  // A name of 64 bytes is over its bound and reads as empty.
  npzr::ApplyCamList(("{\"cams\":[{\"id\":\"C\",\"name\":\"" + Repeat('n', 64) + "\"}]}").c_str(),
                     cameras);
  EXPECT_EQ(TextOf(c->name), "");
  EXPECT_EQ(cameras.Size(), 1u);
}

// Each case stores device K or not, applies a device-information reply, and compares the returned
// camera text. In the returned text each channel's uid becomes cam_id, and ptz is left out. A
// reply without channels gives text with no chls or camlist. An empty channels array gives
// "chls":0 and "camlist":[].
TEST(PluginListTexts, DeviceInformationBuildsTheCameraText) {
  struct Case {
    const char* what;
    const char* stored_name;  // null: unknown device
    const char* reply;
    const char* text;
    const char* name_after;
  };
  // Naming rules for the device. An unknown device takes the reply's name, or its key if the reply
  // has none. A stored name is kept, unless it equals the key.
  const Case cases[] = {
      {"unknown device named by the reply", nullptr,
       R"({"dev_id":"K","name":"Gate","status":1,"channels":[{"uid":"u1","name":"one","ptz":1,"chlid":0},{"uid":"u\"2","name":"two","chlid":1}]})",
       R"({"dev_id":"K","name":"Gate","chls":2,"camlist":[{"cam_id":"u1","chlid":0,"name":"one"},{"cam_id":"u\"2","chlid":1,"name":"two"}]})",
       "Gate"},
      {"unknown device without a name takes its key", nullptr, R"({"dev_id":"K"})",
       R"({"dev_id":"K","name":"K"})", "K"},
      {"a stored name stays", "Mine", R"({"dev_id":"K","name":"Gate","channels":[]})",
       R"({"dev_id":"K","name":"Mine","chls":0,"camlist":[]})", "Mine"},
      {"a name equal to the key is replaced", "K", R"({"dev_id":"K","name":"G\u00e9"})",
       "{\"dev_id\":\"K\",\"name\":\"G\xC3\xA9\"}", "G\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceMap devices;
    CameraMap cameras;
    if (c.stored_name)
      npzr::ApplyDevList(
          (std::string("{\"devs\":[{\"dev_id\":\"K\",\"dev_user\":\"u\",\"dev_pass\":\"p\",\"name\":\"") +
           c.stored_name + "\"}]}")
              .c_str(),
          devices, NeverStopping, NoLogin);
    int logins = 0;
    const std::string text = npzr::ApplyDevInfo(c.reply, devices, cameras,
                                                [&logins](npzr::DevInfoP2P&) { ++logins; });
    EXPECT_EQ(text, c.text);
    auto d = devices.Find("K");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->state, npzr::kDevKnown);
    EXPECT_EQ(TextOf(d->name), c.name_after);
    // Every reply, known device or not, calls the login callback exactly once and marks the device
    // kDevKnown.
    EXPECT_EQ(logins, 1);
  }
}

// A reply channel whose uid matches a stored camera refreshes that camera. It gets the reply's
// name, ptz and chlid, the reply's status as its state, and the device's key, user and password.
TEST(PluginListTexts, DeviceInformationFillsTheCameras) {
  DeviceMap devices;
  CameraMap cameras;
  npzr::ApplyDevList(R"({"devs":[{"dev_id":"K","dev_user":"admin","dev_pass":"pw"}]})", devices,
                     NeverStopping, NoLogin);
  npzr::ApplyCamList(R"({"cams":[{"id":"u1","name":"old","state":0}]})", cameras);
  cameras.Find("u1")->stream = 3;
  cameras.Find("u1")->pane = 5;
  npzr::ApplyDevInfo(
      R"({"dev_id":"K","status":1,"channels":[{"uid":"u1","name":"new","ptz":1,"chlid":2},{"uid":"u2"}]})",
      devices, cameras, NoLogin);
  auto c = cameras.Find("u1");
  EXPECT_EQ(TextOf(c->name), "new");
  EXPECT_EQ(TextOf(c->devid), "K");
  EXPECT_EQ(TextOf(c->dev_user), "admin");
  EXPECT_EQ(TextOf(c->dev_pass), "pw");
  EXPECT_EQ(c->state, 1);
  EXPECT_EQ(c->ptz, 1);
  EXPECT_EQ(c->chlid, 2);
  EXPECT_EQ(c->stream, -1);  // no play thread: the play request starts over
  // Both pane and stream were set by hand above, so these checks show the reply resets them.
  EXPECT_EQ(c->pane, 0);
  auto d = devices.Find("K");
  // Both uids, including u2 which had no camera, become the device's channel ids.
  EXPECT_EQ(d->chl_count, 2);
  EXPECT_EQ(TextOf(d->chl_ids[1]), "u2");
  // An unparsable reply yields an empty text.
  EXPECT_EQ(npzr::ApplyDevInfo("{oops", devices, cameras, NoLogin), "");
}

// Empty maps write an array holding one space. After that, members come in a fixed order that
// differs from the input order.
TEST(PluginListTexts, UploadTextsByteForByte) {
  DeviceMap devices;
  CameraMap cameras;
  EXPECT_EQ(npzr::DevListText(devices), "{\"devs\":[ ]}");
  EXPECT_EQ(npzr::CamListText(cameras), "{\"cams\":[ ]}");
  npzr::ApplyDevList(
      R"({"devs":[{"dev_id":"A","name":"skipped"},)"
      R"({"dev_id":"B","name":"Hall \"1\" \u00e9\\","vendor":"V","model":"M","dev_user":"u",)"
      R"("dev_pass":"p","status_sp":1,"dev_port":7,"dev_http_port":80,"channels":["c1","c2"]},)"
      R"({"dev_id":"C"}]})",
      devices, NeverStopping, NoLogin);
  // A device whose devinfo_result is -1 is left out of the upload text.
  devices.Find("A")->devinfo_result = -1;
  // Quotes and backslashes are escaped, while é is written as raw UTF-8 bytes. Device C, which
  // gave only its key, gets empty strings and zero numbers. The first entry follows "[ " and later
  // ones follow a comma.
  EXPECT_EQ(npzr::DevListText(devices),
            "{\"devs\":[ "
            "{\"channels\":[\"c1\",\"c2\"],\"vendor\":\"V\",\"dev_pass\":\"p\",\"dev_user\":\"u\","
            "\"name\":\"Hall \\\"1\\\" \xC3\xA9\\\\\",\"dev_id\":\"B\",\"dev_port\":7,"
            "\"dev_http_port\":80,\"status_sp\":1,\"model\":\"M\"},"
            "{\"channels\":[],\"vendor\":\"\",\"dev_pass\":\"\",\"dev_user\":\"\",\"name\":\"\","
            "\"dev_id\":\"C\",\"dev_port\":0,\"dev_http_port\":0,\"status_sp\":0,\"model\":\"\"}]}");
  npzr::ApplyCamList(
      R"({"cams":[{"id":"y","shared":false,"name":"tab\there"},)"
      R"({"id":"x","shared":true,"devid":"B","dev_user":"u","dev_pass":"p","ptz":1,"state":2,"chlid":3,"type":4}]})",
      cameras);
  // The cameras come out as x before y, although y was read first. The tab decoded from the input
  // is written back as \t, and missing members are written as empty, 0 or false.
  EXPECT_EQ(npzr::CamListText(cameras),
            "{\"cams\":[ "
            "{\"dev_pass\":\"p\",\"dev_user\":\"u\",\"devid\":\"B\",\"id\":\"x\",\"name\":\"\","
            "\"ptz\":1,\"shared\":true,\"state\":2,\"chlid\":3,\"type\":4},"
            "{\"dev_pass\":\"\",\"dev_user\":\"\",\"devid\":\"\",\"id\":\"y\",\"name\":\"tab\\there\","
            "\"ptz\":0,\"shared\":false,\"state\":0,\"chlid\":0,\"type\":0}]}");
}

// An entry whose device id, user or password is longer than the list can
// carry is left out of the upload, and only that entry: the others keep
// their place and their commas.
TEST(PluginListTexts, UploadsLeaveOutOnlyWhatTheListCannotCarry) {
  // With the bound of 4 used below, 4-byte strings fit and 5-byte strings are over it.
  const std::string fits(4, 'f'), over(5, 'o');
  struct Case {
    const char* name;
    std::string id, user, password;
    bool kept;
  };
  const Case cases[] = {
      {"all fit", fits, fits, fits, true},
      {"id too long", over, fits, fits, false},
      {"user too long", fits, over, fits, false},
      {"password too long", fits, fits, over, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceMap devices;
    CameraMap cameras;
    const std::string dev = "{\"dev_id\":\"" + c.id + "\",\"dev_user\":\"" + c.user +
                            "\",\"dev_pass\":\"" + c.password + "\"}";
    // The tested entry sits between two others, so its removal must leave a well-formed array
    // around it.
    npzr::ApplyDevList(("{\"devs\":[{\"dev_id\":\"a\"}," + dev + ",{\"dev_id\":\"zz\"}]}").c_str(),
                       devices, NeverStopping, NoLogin);
    const std::string cam = "{\"id\":\"m\",\"devid\":\"" + c.id + "\",\"dev_user\":\"" + c.user +
                            "\",\"dev_pass\":\"" + c.password + "\"}";
    npzr::ApplyCamList(("{\"cams\":[{\"id\":\"l\"}," + cam + ",{\"id\":\"n\"}]}").c_str(), cameras);
    // Parses an upload text and joins the given member of every entry with spaces. The array is
    // taken as the root's first child.
    auto ids = [](const std::string& text, const char* member) {
      std::string out;
      cJSON* json = cJSON_Parse(text.c_str());
      cJSON* entries = json ? json->child : nullptr;  // the one array member
      cJSON* item = nullptr;
      cJSON_ArrayForEach(item, entries) {
        out += (out.empty() ? "" : " ") +
               std::string(cJSON_GetObjectItem(item, member)->valuestring);
      }
      cJSON_Delete(json);
      return out;
    };
    // With a bound of 4 only the middle entry can be dropped. Its neighbours keep their place, and
    // the text must still parse.
    EXPECT_EQ(ids(npzr::DevListText(devices, 4), "dev_id"), c.kept ? "a ffff zz" : "a zz");
    EXPECT_EQ(ids(npzr::CamListText(cameras, 4), "id"), c.kept ? "l m n" : "l n");
    // Without a bound every entry is written whatever its lengths.
    EXPECT_EQ(ids(npzr::DevListText(devices), "dev_id"), "a " + c.id + " zz") << "no bound";
  }
}

// Reading a written text back and writing it again must give identical bytes. Quotes, backslashes,
// newlines and non-ASCII names all survive the round trip.
TEST(PluginListTexts, WrittenListsReadBackTheSame) {
  DeviceMap devices;
  CameraMap cameras;
  npzr::ApplyDevList(
      R"({"devs":[{"dev_id":"K","name":"a\"b\u00e9\n","dev_user":"u","dev_pass":"p\\q","channels":["c"],"dev_port":3}]})",
      devices, NeverStopping, NoLogin);
  npzr::ApplyCamList(R"({"cams":[{"id":"c","name":"\u00fc\"","shared":true,"devid":"K"}]})",
                     cameras);
  const std::string devs = npzr::DevListText(devices), cams = npzr::CamListText(cameras);
  DeviceMap devices2;
  CameraMap cameras2;
  npzr::ApplyDevList(devs.c_str(), devices2, NeverStopping, NoLogin);
  npzr::ApplyCamList(cams.c_str(), cameras2);
  EXPECT_EQ(npzr::DevListText(devices2), devs);
  EXPECT_EQ(npzr::CamListText(cameras2), cams);
}

// The controller's share: the login connection of a listed device, the
// upload commands, and the camera map starting over for a direct login.
std::mutex g_mu;
// Calls made into the fake P2P functions, in order, written through Note under g_mu.
std::vector<std::string> g_calls;
// Value the fake Connect returns; 0 in these tests is a failed attempt.
int g_connect_answer = 0;

void Note(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.push_back(s);
}

class PluginListController : public ::testing::Test {
 protected:
  // Starts from LinkedP2PApi and replaces Connect, GetLocalPort, SetDevList and SetCamList with
  // recorders, then installs the table. TearDown removes it again by passing nullptr.
  void SetUp() override {
    g_calls.clear();
    g_connect_answer = 0;
    api_ = npzr::LinkedP2PApi();
    api_.Connect = [](int, const char* key, int remote, int local) {
      Note("Connect " + std::string(key) + " " + std::to_string(remote) + " " +
           std::to_string(local));
      return g_connect_answer;
    };
    api_.GetLocalPort = [](int, int) { return 4000; };
    api_.SetDevList = [](int, int kind, const char* json) {
      Note("SetDevList " + std::to_string(kind) + " " + json);
      return 0;
    };
    api_.SetCamList = [](int, const char* json) {
      Note("SetCamList " + std::string(json));
      return 0;
    };
    npzr::SetP2PApi(&api_);
  }
  void TearDown() override { npzr::SetP2PApi(nullptr); }
  npzr::P2PApi api_;
};

// With Connect answering 0 the controller tries three times. The port 70000 arrives as 4464, which
// is 70000 - 65536, so only its low 16 bits are passed.
TEST_F(PluginListController, ListedDeviceTriesItsLoginConnectionThreeTimes) {
  npzr::CzronvifCtrl ctrl;
  ctrl.OnDevList(R"({"devs":[{"dev_id":"K","dev_port":70000}]})");
  EXPECT_EQ(g_calls, std::vector<std::string>(3, "Connect K 4464 0"));
  EXPECT_EQ(ctrl.devices().Find("K")->login.id, 0);
  g_calls.clear();
  g_connect_answer = 12;
  // A retry count left from before must be cleared by a successful connection. The answer 12
  // becomes login.id after a single call.
  ctrl.devices().Find("K")->login.retried = 1;
  ctrl.OnDevList(R"({"devs":[{"dev_id":"K","dev_port":5}]})");
  EXPECT_EQ(g_calls, std::vector<std::string>(1, "Connect K 5 0"));
  EXPECT_EQ(ctrl.devices().Find("K")->login.id, 12);
  EXPECT_EQ(ctrl.devices().Find("K")->login.retried, 0);
}

TEST_F(PluginListController, UploadCommandsCarryBothListTexts) {
  npzr::CzronvifCtrl ctrl;
  g_connect_answer = 1;
  ctrl.OnDevList(R"({"devs":[{"dev_id":"K","name":"q\"é"}]})");
  ctrl.OnCamList(R"({"cams":[{"id":"c"}]})");
  g_calls.clear();
  // SendDevCamList only queues the work. Calling CommandWorker here runs it on this thread, so
  // both upload calls are recorded before the checks.
  ctrl.SendDevCamList();
  ctrl.CommandWorker();
  ASSERT_EQ(g_calls.size(), 2u);
  // The device list goes out with kind 1, and both texts equal what DevListText and CamListText
  // produce for the controller's maps.
  EXPECT_EQ(g_calls[0], "SetDevList 1 " + npzr::DevListText(ctrl.devices()));
  EXPECT_EQ(g_calls[1], "SetCamList " + npzr::CamListText(ctrl.cameras()));
}

TEST_F(PluginListController, DeviceInformationPostsTheCameraText) {
  npzr::CzronvifCtrl ctrl;
  g_connect_answer = 9;
  // K has no record yet, so the connection uses port 0. The answer 9 becomes its login.id.
  ctrl.SetCamInfoP2P(R"({"dev_id":"K","channels":[{"uid":"u"}]})");
  EXPECT_EQ(g_calls, std::vector<std::string>(1, "Connect K 0 0"));
  EXPECT_EQ(ctrl.devices().Find("K")->login.id, 9);
  // No event thread runs: the camera text goes straight to the page's queue.
  EXPECT_EQ(ctrl.PendingUiEvents(), 1u);
  // A known login connection is not opened again; junk posts nothing.
  ctrl.SetCamInfoP2P(R"({"dev_id":"K"})");
  // The second reply for K is posted without reconnecting, while junk posts nothing. That leaves
  // two page events and no worker events.
  ctrl.SetCamInfoP2P("junk");
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(ctrl.PendingUiEvents(), 2u);
  EXPECT_EQ(ctrl.PendingWorkerEvents(), 0u);
}

}  // namespace

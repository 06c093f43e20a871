// The plug-in's cloud account end to end: the controller with the P2P client
// library against the simulated cloud. The login brings the list serials and
// both lists (each reaching the page twice), the lists fill the record maps,
// and the lists written back reach the cloud with every member.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin/controller/ctrl.h"
#include "plugin/controller/p2p_api.h"
#include "tests/integration/cloud_sim.h"
#include "tests/integration/p2ptandu_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using cloudtest::Str;

class PluginCloudLists : public ::testing::Test {
 protected:
  void SetUp() override {
    npzr::SetP2PApi(nullptr);
    ASSERT_TRUE(sim_.Start());
    setenv("NPZRONVIF_SERVICE_ID", cloudtest::kAppKey, 1);
    setenv("NPZRONVIF_SERVICE_KEY", cloudtest::kAppSecret, 1);
    const std::u16string access = npzr::Wide(sim_.AccessUrl().c_str());
    ctrl_.CliInit(access.c_str(), u"", u"", u"127.0.0.1", 9, u"");
  }
  void TearDown() override {
    ctrl_.CliUnInit();
    unsetenv("NPZRONVIF_SERVICE_ID");
    unsetenv("NPZRONVIF_SERVICE_KEY");
    unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
  }
  // The page's records as "code c", once `count` with one of `codes` came (15 s at most).
  std::vector<std::string> Collect(const std::vector<int>& codes, size_t count) {
    p2ptest::WaitFor(
        [&] {
          while (auto m = ctrl_.TakeUiEvent()) {
            for (int c : codes)
              if (m->code == c) {
                char line[48];
                std::snprintf(line, sizeof line, "%x c%d", m->code, m->c);
                seen_.push_back(line);
                ++matched_;
              }
          }
          return matched_ >= count;
        },
        15000);
    return seen_;
  }

  cloudtest::SimCloud sim_;
  npzr::CzronvifCtrl ctrl_;
  std::vector<std::string> seen_;
  size_t matched_ = 0;
};

TEST_F(PluginCloudLists, LoginBringsBothListsTwiceAndFillsTheMaps) {
  ctrl_.CliCloudInitSimple(npzr::Wide(cloudtest::kUser).c_str(),
                           npzr::Wide(cloudtest::kPassword).c_str());
  EXPECT_EQ(ctrl_.login_mode(), 1);
  std::vector<std::string> got =
      Collect({npzr::kEvListSerials, npzr::kEvDevList, npzr::kEvCamList}, 5);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"1000001d c0", "1000001d c0", "10000020 c0",
                                           "10000020 c0", "10000022 c0"}));
  ASSERT_TRUE(p2ptest::WaitFor([&] { return ctrl_.devices().Find("DEV-0001") != nullptr; }, 5000));
  auto dev = ctrl_.devices().Find("DEV-0001");
  EXPECT_EQ(npzr::TextOf(dev->password), "door-pw");
  EXPECT_GT(ctrl_.cameras().Size(), 0u);

  // Written back: the cloud holds the lists, decrypted, with every member; a
  // name with a quote and letters beyond ASCII arrives as it was.
  {
    std::lock_guard<std::mutex> lock(dev->text_mu);
    npzr::StoreText(dev->name, "Door \"1\" \xC3\xA9\xE6\x97\xA5");
  }
  ctrl_.SendDevCamList();
  ASSERT_TRUE(p2ptest::WaitFor(
      [&] {
        cloudtest::Json state = sim_.Control("{}");
        return state && cJSON_IsObject(cJSON_GetObjectItem(state.get(), "uploaded_cams")) &&
               cJSON_IsObject(cJSON_GetObjectItem(state.get(), "uploaded_devs"));
      },
      10000));
  cloudtest::Json state = sim_.Control("{}");
  const cJSON* devs =
      cJSON_GetObjectItem(cJSON_GetObjectItem(state.get(), "uploaded_devs"), "devs");
  const cJSON* first = cJSON_GetArrayItem(devs, 0);
  EXPECT_EQ(Str(first, "dev_id"), "DEV-0001");
  EXPECT_EQ(Str(first, "dev_pass"), "door-pw");
  EXPECT_EQ(Str(first, "dev_user"), npzr::TextOf(dev->user));
  EXPECT_EQ(Str(first, "name"), "Door \"1\" \xC3\xA9\xE6\x97\xA5");
  for (const char* member : {"channels", "vendor", "model", "dev_port", "dev_http_port", "status_sp"})
    EXPECT_TRUE(cJSON_GetObjectItem(first, member)) << member;
  const cJSON* cams =
      cJSON_GetObjectItem(cJSON_GetObjectItem(state.get(), "uploaded_cams"), "cams");
  EXPECT_EQ(static_cast<size_t>(cJSON_GetArraySize(cams)), ctrl_.cameras().Size());
}

// The simulator changes the camera list and its serial: the sync reports mask 2
// (camera list only) and the page then receives the new list.
TEST_F(PluginCloudLists, SyncAfterCameraListChangeBringsMaskTwoThenTheNewList) {
  ctrl_.CliCloudInitSimple(npzr::Wide(cloudtest::kUser).c_str(),
                           npzr::Wide(cloudtest::kPassword).c_str());
  // The fifth is the answer to the login's last request: nothing of the login
  // follows it; whatever else it queued is dropped.
  ASSERT_EQ(Collect({npzr::kEvListSerials, npzr::kEvDevList, npzr::kEvCamList}, 5).size(), 5u);
  while (ctrl_.TakeUiEvent()) {
  }
  ASSERT_TRUE(sim_.Control(
      "{\"cams_sn\": 41, \"cams\": {\"cams\": [{\"devid\": \"DEV-0009\", \"name\": "
      "\"porch sync\", \"dev_user\": \"u9\", \"dev_pass\": \"p9\", \"sn\": 109}]}}"));
  ctrl_.CliCloudSync();

  std::vector<std::string> order;
  std::string cam_text;
  p2ptest::WaitFor(
      [&] {
        while (auto m = ctrl_.TakeUiEvent()) {
          char line[48];
          std::snprintf(line, sizeof line, "%x c%d", m->code, m->c);
          if (m->code == npzr::kEvListSerials || m->code == npzr::kEvDevList) order.push_back(line);
          if (m->code == npzr::kEvCamList) {
            order.push_back(line);
            if (m->text) cam_text.assign(m->text.get(), static_cast<size_t>(m->len));
            return true;
          }
        }
        return false;
      },
      15000);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "10000022 c2");
  EXPECT_EQ(order.back(), "1000001d c0");
  EXPECT_EQ(std::count(order.begin(), order.end(), std::string("10000020 c0")), 0);
  EXPECT_NE(cam_text.find("porch sync"), std::string::npos) << cam_text;
  EXPECT_EQ(cam_text.find("cam 1"), std::string::npos) << cam_text;
}

}  // namespace

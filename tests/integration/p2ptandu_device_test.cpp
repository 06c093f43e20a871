// The device calls of the P2P client library against the simulated camera's
// device-command service, reached on its port on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/integration/p2ptandu_env.h"

namespace {

using tandutest::Event;
using tandutest::Parsed;
using Clock = std::chrono::steady_clock;

// The key the camera peer is started with and every call here names.
constexpr const char* kKey = "CAM-D3-0001";

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Each test gets a camera peer with its device port 34567 and web port 8080 and one library
// handle; logins go straight to the device port on 127.0.0.1.
class P2PTanduDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(camera_.Start(kKey, {"--device-port", "34567", "--web-port", "8080"}));
    ASSERT_EQ(P2PTandu_Init("127.0.0.1", 9, ""), 0);
    handle_ = P2PTandu_Create();
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(P2PTandu_SetCallback(handle_, &tandutest::Events::Callback, &events_), 0);
  }
  void TearDown() override {
    // When a test has already stopped, released and cleaned up, that is not repeated here.
    if (!cleaned_up_) {
      P2PTandu_Stop(handle_);
      P2PTandu_Release(handle_);
      P2PTandu_Cleanup();
    }
    camera_.Stop();
  }
  // The result is 0 when the device accepts the login, 1 for wrong credentials and negative when
  // the request itself fails.
  int Login(const char* user = "admin", const char* password = "admin") {
    return P2PTandu_LoginDevice(handle_, kKey, camera_.device_port(), user, password);
  }

  tandutest::CameraPeer camera_;
  tandutest::Events events_;
  int handle_ = 0;
  bool cleaned_up_ = false;  // a test ended the library itself
};

TEST_F(P2PTanduDevice, LoginChecksTheCredentialsAndLogoutUndoesEachLogin) {
  struct Case {
    const char* user;
    const char* password;
    int result;
  };
  // A wrong password and an unknown user both give 1; only the last case logs in.
  const Case cases[] = {{"admin", "wrong", 1}, {"nobody", "admin", 1}, {"admin", "admin", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(Login(c.user, c.password), c.result) << c.user << "/" << c.password;
  // The two refused logins left nothing on the device, so it counts exactly one.
  EXPECT_EQ(camera_.DeviceState("logins"), 1);
  ASSERT_EQ(Login(), 0);
  // The library keeps count of its own logins per key: after two, the first logout leaves the
  // device logged in and only the second ends it, so a third has none to undo.
  EXPECT_EQ(camera_.DeviceState("logins"), 1) << "a second login replaces the device's token";
  EXPECT_EQ(P2PTandu_LogoutDevice(handle_, kKey), 0);
  EXPECT_EQ(camera_.DeviceState("logins"), 1) << "one login is still not undone";
  EXPECT_EQ(P2PTandu_LogoutDevice(handle_, kKey), 0);
  EXPECT_EQ(camera_.DeviceState("logins"), 0);
  EXPECT_LT(P2PTandu_LogoutDevice(handle_, kKey), 0) << "no login left";
}

TEST_F(P2PTanduDevice, LoginWithoutAServiceFailsAtOnce) {
  const auto start = Clock::now();
  EXPECT_LT(P2PTandu_LoginDevice(handle_, kKey, tandutest::UnusedPort(), "admin", "admin"), 0);
  // A refused connection ends the login within 1000 ms.
  EXPECT_LT(MsSince(start), 1000);
  // An empty key and a handle that was never created (handle_ + 100) are both refused with a
  // negative result.
  EXPECT_LT(P2PTandu_LoginDevice(handle_, "", camera_.device_port(), "admin", "admin"), 0);
  EXPECT_LT(P2PTandu_LoginDevice(handle_ + 100, kKey, camera_.device_port(), "admin", "admin"), 0);
}

TEST_F(P2PTanduDevice, DeviceInformationIsReshapedForTheCamera) {
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  Event e;
  ASSERT_TRUE(events_.Wait(0x101, &e));
  ASSERT_EQ(e.status, 0) << e.text;
  // The reported length matches the text exactly.
  EXPECT_EQ(e.length, static_cast<int>(e.text.size()));
  Parsed info(e.text);
  ASSERT_NE(info.json, nullptr) << e.text;
  EXPECT_EQ(info.Str("dev_id"), kKey);
  EXPECT_EQ(info.Int("status"), 1);
  EXPECT_EQ(info.Str("name"), "Simulated camera");
  EXPECT_EQ(info.Str("vendor"), "ZR");
  EXPECT_EQ(info.Str("model"), "SIM-P2P");
  EXPECT_EQ(info.Int("dev_port"), 34567);
  EXPECT_EQ(info.Int("dev_http_port"), 8080);
  const cJSON* channels = info.Get("channels");
  ASSERT_EQ(cJSON_GetArraySize(channels), 2);
  const cJSON* first = cJSON_GetArrayItem(channels, 0);
  // A channel's uid is the key followed by its two-digit number, here -01 for channel 1.
  EXPECT_STREQ(cJSON_GetObjectItem(first, "uid")->valuestring, "CAM-D3-0001-01");
  EXPECT_EQ(cJSON_GetObjectItem(first, "chlid")->valueint, 1);
  EXPECT_EQ(cJSON_GetObjectItem(first, "ptz")->valueint, 1);
  // Exactly the members the page reads, nothing of the device's own protocol.
  EXPECT_EQ(info.Get("msg"), nullptr);
  EXPECT_EQ(info.Get("res"), nullptr);
}

TEST_F(P2PTanduDevice, DeviceInformationWithoutLoginIsAFailureWithTheKey) {
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  Event e;
  ASSERT_TRUE(events_.Wait(0x101, &e));
  // A failed request still raises its event, with a negative status and the key as its text.
  EXPECT_LT(e.status, 0);
  EXPECT_EQ(e.text, kKey);
}


TEST_F(P2PTanduDevice, HostileDeviceInformationRepliesGiveTheirCodes) {
  ASSERT_EQ(Login(), 0);
  const std::string members =
      R"("dev_id":"X","status":1,"vendor":"v","model":"m","dev_port":1,"dev_http_port":2)";
  struct Case {
    const char* what;
    std::string reply;
    int status;
  };
  // Each case's reply is scripted as the device's next one; a bad reply gives -5, a refusal -7, an
  // unknown token -6 and a closed connection -2, always with the key as the text.
  const Case cases[] = {
      {"not JSON", "not json\n", -5},
      {"an array", "[1, 2]\n", -5},
      {"members missing", "{\"res\": 200}\n", -5},
      {"a name that is a number", "{\"res\":200,\"name\":7," + members + ",\"channels\":[]}\n", -5},
      {"channels not a list", "{\"res\":200,\"name\":\"n\"," + members + ",\"channels\":{}}\n", -5},
      {"a line beyond the cap", std::string(70000, 'x') + "\n", -5},
      {"refused", "{\"res\": 500}\n", -7},
      {"an unknown token", "{\"res\": 403}\n", -6},
      {"closed without a reply", "close", -2},
  };
  for (const Case& c : cases) {
    camera_.Control(tandutest::RawReply(c.reply.c_str()));
    // Taken per case, so Wait skips events left from earlier cases.
    const size_t before = events_.Size();
    ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
    Event e;
    ASSERT_TRUE(events_.Wait(0x101, &e, 8000, before)) << c.what;
    EXPECT_EQ(e.status, c.status) << c.what;
    EXPECT_EQ(e.text, kKey) << c.what;
  }
  // Long texts are cut and long channel lists capped, the rest kept.
  std::string channels;
  // 100 channels numbered 1 to 100, and the name below is 1000 characters long.
  for (int i = 1; i <= 100; ++i)
    channels += std::string(i > 1 ? "," : "") + R"({"uid":"u","name":"c","ptz":0,"chlid":)" +
                std::to_string(i) + "}";
  camera_.Control(tandutest::RawReply(("{\"res\":200,\"name\":\"" + std::string(1000, 'n') + "\"," + members +
                            ",\"channels\":[" + channels + "]}\n")
                               .c_str()));
  const size_t before = events_.Size();
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  Event e;
  ASSERT_TRUE(events_.Wait(0x101, &e, 8000, before));
  ASSERT_EQ(e.status, 0);
  Parsed info(e.text);
  // The 1000-character name comes back as 239 characters and the list as the first 64 of 100
  // channels; the reply as a whole is still a success.
  EXPECT_EQ(info.Str("name").size(), 239u);
  EXPECT_EQ(cJSON_GetArraySize(info.Get("channels")), 64);
}

// A token longer than its 128 characters would be cut into another token:
// the login is refused as a bad reply and nothing is kept.
TEST_F(P2PTanduDevice, LoginTokenLongerThanItsFieldIsRefused) {
  // Builds a login reply whose token is `length` characters of 't'.
  const auto login_reply = [](size_t length) {
    return "{\"res\": 200, \"token\": \"" + std::string(length, 't') + "\"}\n";
  };
  // The second argument applies the scripted reply only to tandu.login.
  camera_.Control(tandutest::RawReply(login_reply(129).c_str(), "tandu.login"));
  // 129 characters gives -5 and keeps no login, while exactly 128 is accepted.
  EXPECT_EQ(Login(), -5);
  EXPECT_LT(P2PTandu_LogoutDevice(handle_, kKey), 0) << "no login was kept";
  camera_.Control(tandutest::RawReply(login_reply(128).c_str(), "tandu.login"));
  EXPECT_EQ(Login(), 0);
  // nullptr clears the scripted login reply before the logout below.
  camera_.Control(tandutest::RawReply(nullptr, "tandu.login"));
  EXPECT_EQ(P2PTandu_LogoutDevice(handle_, kKey), 0);
}

TEST_F(P2PTanduDevice, StopDeviceCutsADelayedReplyAtOnce) {
  ASSERT_EQ(Login(), 0);
  // The device holds each tandu.devinfo reply 4000 ms, long enough that only the stop can end the
  // request within the 1000 ms checked.
  camera_.Control(R"({"device": {"delay": {"tandu.devinfo": 4000}}})");
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  // The request runs on a worker: stop only once the device holds it, or the
  // stop finds nothing to cut and the request starts after it.
  ASSERT_TRUE(p2ptest::WaitFor([&] { return camera_.CommandCount("tandu.devinfo") == 1; }, 3000));
  const auto start = Clock::now();
  ASSERT_EQ(P2PTandu_StopDevice(handle_, kKey), 0);
  Event e;
  ASSERT_TRUE(events_.Wait(0x101, &e, 2000));
  EXPECT_LT(MsSince(start), 1000);
  // A request cut by StopDevice reports -4 with the key as its text.
  EXPECT_EQ(e.status, -4);
  EXPECT_EQ(e.text, kKey);
  // Later requests of the device work again.
  camera_.Control(R"({"device": {"delay": {"tandu.devinfo": null}}})");
  const size_t before = events_.Size();
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  ASSERT_TRUE(events_.Wait(0x101, &e, 8000, before));
  EXPECT_EQ(e.status, 0);
}

TEST_F(P2PTanduDevice, RecordQueriesCarryTheDevicesAnswers) {
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(P2PTandu_QueryRecord(handle_, kKey, 1, "20261214000000", "20261214235959"), 0);
  Event e;
  ASSERT_TRUE(events_.Wait(0x103, &e));
  ASSERT_EQ(e.status, 0) << e.text;
  // param carries the channel the query was made for, here 1 and then 2.
  EXPECT_EQ(e.param, 1);
  Parsed records(e.text);
  EXPECT_EQ(cJSON_GetArraySize(records.Get("records")), 2) << e.text;

  ASSERT_EQ(P2PTandu_QueryRecordStatus(handle_, kKey, 2, "202612"), 0);
  ASSERT_TRUE(events_.Wait(0x104, &e));
  ASSERT_EQ(e.status, 0) << e.text;
  EXPECT_EQ(e.param, 2);
  Parsed days(e.text);
  ASSERT_EQ(cJSON_GetArraySize(days.Get("days")), 2) << e.text;
  EXPECT_STREQ(cJSON_GetArrayItem(days.Get("days"), 0)->valuestring, "20261214");

  // A channel the device does not have: the failure and the key.
  const size_t before = events_.Size();
  // Channel 9 is not on the device, so the query is accepted but its event reports failure.
  ASSERT_EQ(P2PTandu_QueryRecord(handle_, kKey, 9, "20261214000000", "20261214235959"), 0);
  ASSERT_TRUE(events_.Wait(0x103, &e, 8000, before));
  EXPECT_LT(e.status, 0);
  EXPECT_EQ(e.text, kKey);
  // Without a login nothing is sent.
  EXPECT_NE(P2PTandu_QueryRecord(handle_, "OTHER", 1, "a", "b"), 0);
}

TEST_F(P2PTanduDevice, TriggeredAlarmsArriveUntilTheListeningStops) {
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(P2PTandu_StartListenAlarm(handle_, kKey, 1), 0);
  // Two alarms, for channels 2 and 1; only channel 1 is listened to, so exactly one event arrives.
  camera_.Control(R"({"device": {"alarm": {"chlid": 2, "type": "motion"}}})");
  camera_.Control(R"({"device": {"alarm": {"chlid": 1, "type": "io"}}})");
  Event e;
  ASSERT_TRUE(events_.Wait(0x102, &e));
  EXPECT_EQ(e.param, 1);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(Parsed(e.text).Str("type"), "io") << "only the listened channel";
  ASSERT_EQ(P2PTandu_StopListenAlarm(handle_, kKey, 1), 0);
  // The wait lasts until the device lists no listeners, so the third alarm cannot reach a listener
  // still being removed.
  ASSERT_TRUE(p2ptest::WaitFor(
      [&] { return camera_.Control("{}").find("\"listeners\": []") != std::string::npos; }, 3000));
  // With no listener left the device sends this alarm to nobody.
  camera_.Control(R"({"device": {"alarm": {"chlid": 1, "type": "io"}}})");
  EXPECT_EQ(events_.Count(0x102), 1u);
  P2PTandu_StopListenAlarm(handle_, kKey, 1);  // twice: ignored
}

TEST_F(P2PTanduDevice, ADeviceEndingTheListeningIsToldOnce) {
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(P2PTandu_StartListenAlarm(handle_, kKey, 2), 0);
  // The device drops its listeners itself, and the library reports that once with -2 and the key.
  camera_.Control(R"({"device": {"drop_listeners": true}})");
  Event e;
  ASSERT_TRUE(events_.Wait(0x102, &e));
  EXPECT_EQ(e.param, 2);
  EXPECT_EQ(e.status, -2);
  EXPECT_EQ(e.text, kKey);
  // Listening again replaces the ended listener.
  ASSERT_EQ(P2PTandu_StartListenAlarm(handle_, kKey, 2), 0);
  const size_t before = events_.Size();
  camera_.Control(R"({"device": {"alarm": {"chlid": 2, "type": "motion"}}})");
  ASSERT_TRUE(events_.Wait(0x102, &e, 8000, before));
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(Parsed(e.text).Str("type"), "motion");
  // Two events in all: the -2 for the ended listening and the new alarm, with no repeat of the -2.
  EXPECT_EQ(events_.Count(0x102), 2u) << "the ended listening was told once, before the new alarm";
  EXPECT_EQ(P2PTandu_StopListenAlarm(handle_, kKey, 2), 0);
}

TEST_F(P2PTanduDevice, StopDuringARequestReturnsPromptlyAndNoCallbackFollows) {
  ASSERT_EQ(Login(), 0);
  // All three request kinds are held 4000 ms, so Stop meets a request of each kind in flight.
  camera_.Control(
      R"({"device": {"delay": {"tandu.devinfo": 4000, "tandu.record_list": 4000, "tandu.login": 4000}}})");
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  ASSERT_EQ(P2PTandu_QueryRecord(handle_, kKey, 1, "a", "z"), 0);
  ASSERT_EQ(P2PTandu_StartListenAlarm(handle_, kKey, 1), 0);
  // 1000 is a sentinel no login returns, so a thread that never finished would leave it and fail
  // the -4 check.
  std::atomic<int> login{1000};
  // The second login runs on its own thread because it blocks until the device replies or Stop
  // cuts it.
  std::thread slow_login([&] { login = Login(); });
  // Stop only once the device holds all three requests (the first login made one).
  EXPECT_TRUE(p2ptest::WaitFor(
      [&] {
        return camera_.CommandCount("tandu.devinfo") == 1 &&
               camera_.CommandCount("tandu.record_list") == 1 &&
               camera_.CommandCount("tandu.login") == 2;
      },
      3000));
  const auto start = Clock::now();
  ASSERT_EQ(P2PTandu_Stop(handle_), 0);
  // Stop must return within 1500 ms despite replies held 4000 ms, and the blocked login must have
  // returned -4 by the same limit.
  EXPECT_LT(MsSince(start), 1500);
  slow_login.join();
  EXPECT_LT(MsSince(start), 1500) << "the login waited for its reply";
  EXPECT_EQ(login.load(), -4);
  const size_t after = events_.Size();
  // Once the library's threads ended, no callback followed the stop.
  P2PTandu_Release(handle_);
  P2PTandu_Cleanup();
  // TearDown is told the library was already ended here.
  cleaned_up_ = true;
  EXPECT_EQ(events_.Size(), after);
}

TEST_F(P2PTanduDevice, CallbacksMayCallBackIn) {
  ASSERT_EQ(Login(), 0);
  std::atomic<int> port{0};
  // The hook runs inside the library's callback and calls StopDevice, GetLocalPort and Stop from
  // there; the test needs these nested calls to return rather than hang.
  events_.hook = [&](const Event& e) {
    if (e.event != 0x101) return;
    P2PTandu_StopDevice(e.handle, kKey);
    // 12345 was never a connection of this handle, so the port reads 0xFFFF.
    port = P2PTandu_GetLocalPort(e.handle, 12345);
    P2PTandu_Stop(e.handle);
  };
  ASSERT_EQ(P2PTandu_GetDevInfo(handle_, kKey), 0);
  Event e;
  ASSERT_TRUE(events_.Wait(0x101, &e));
  EXPECT_EQ(port.load(), 0xFFFF);
}

}  // namespace

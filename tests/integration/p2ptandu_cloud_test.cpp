// The P2P client library's cloud account against the simulated cloud: the
// login accepted, refused and unreachable, the lists in order, and uploads
// that the cloud holds decrypted, with their new serials.
#include <string>

#include "tests/integration/cloud_sim.h"
#include "tests/integration/p2ptandu_env.h"

namespace {

using cloudtest::Int;
using cloudtest::Str;
using tandutest::Event;

// Each test gets its own simulated cloud, an initialized library and one handle whose events land
// in events_. TearDown undoes these in reverse order, so the handle is stopped and released before
// the fixture's members are destroyed.
class P2PTanduCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator must be running before Login, because AccessUrl comes from it.
    ASSERT_TRUE(sim_.Start());
    ASSERT_EQ(P2PTandu_Init("127.0.0.1", 9, ""), 0);
    handle_ = P2PTandu_Create();
    // The callback is given &events_ as its context, so events_ must outlive every callback;
    // TearDown's Stop and Release before member destruction keep that true.
    ASSERT_EQ(P2PTandu_SetCallback(handle_, &tandutest::Events::Callback, &events_), 0);
  }
  void TearDown() override {
    // Stop, then Release, then Cleanup: the library ends only after its last handle is gone.
    P2PTandu_Stop(handle_);
    P2PTandu_Release(handle_);
    P2PTandu_Cleanup();
    // Clearing the variable keeps any value set in the process from carrying into the next test.
    unsetenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY");
  }
  // As the tests below show, the result is 0 when the account is accepted, 403 for a wrong
  // password and -1 for an unreachable cloud.
  int Login(const char* password = cloudtest::kPassword) {
    return P2PTandu_CloudLogin(handle_, cloudtest::kAppKey, cloudtest::kAppSecret,
                               sim_.AccessUrl().c_str(), cloudtest::kUser, password, 0);
  }
  // The events with these codes, in order, once `count` of them came.
  std::vector<Event> Collect(std::vector<int> codes, size_t count) {
    // The result is empty or short if fewer than `count` matches came within 10000 ms, so callers
    // assert its size.
    std::vector<Event> out;
    p2ptest::WaitFor(
        [&] {
          // The predicate runs on every poll and rescans all of seen, so without the clear each
          // poll would append the same events again.
          out.clear();
          // The callback appends to seen from the library's threads, so reading it needs the same
          // mutex.
          std::lock_guard<std::mutex> lock(events_.mu);
          for (const Event& e : events_.seen)
            for (int c : codes)
              if (e.event == c) out.push_back(e);
          // This is at least, not exactly, because more matching events may already be there; the
          // second use below asks for before + 3 while all earlier ones still match.
          return out.size() >= count;
        },
        10000);
    return out;
  }

  cloudtest::SimCloud sim_;
  tandutest::Events events_;
  int handle_ = 0;
};

TEST_F(P2PTanduCloud, LoginIsAcceptedRefusedOrUnreachable) {
  // The refused login leaves no account, so GetList fails synchronously with -1 instead of
  // answering by event.
  EXPECT_EQ(Login("not the password"), 403) << "the signature over the password fails";
  EXPECT_EQ(P2PTandu_GetList(handle_), -1) << "no list without an account";
  EXPECT_EQ(Login(), 0);
  // A second handle tries the unreachable URL, so the first handle's accepted account is left
  // alone; it is released here because TearDown only knows handle_.
  const int other = P2PTandu_Create();
  // Nothing listens on a port from UnusedPort, so the connection itself fails.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(tandutest::UnusedPort()) + "/x";
  EXPECT_EQ(P2PTandu_CloudLogin(other, cloudtest::kAppKey, cloudtest::kAppSecret,
                                unreachable.c_str(), cloudtest::kUser, cloudtest::kPassword, 0),
            -1);
  P2PTandu_Release(other);
}

TEST_F(P2PTanduCloud, GetListGivesTheSerialsThenBothLists) {
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(P2PTandu_GetList(handle_), 0);
  std::vector<Event> got = Collect({0x201, 0x202, 0x203}, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event, 0x201);
  EXPECT_EQ(got[1].event, 0x202);
  EXPECT_EQ(got[2].event, 0x203);
  for (const Event& e : got) {
    EXPECT_EQ(e.status, 0) << e.event;
    // The reported length equals the text's character count for each of the three events.
    EXPECT_EQ(e.length, static_cast<int>(e.text.size()));
  }
  tandutest::Parsed serials(got[0].text);
  // Both serials are 1, the simulator's starting state; the upload test expects 2 after one
  // upload.
  EXPECT_EQ(serials.Int("devs_sn"), 1);
  EXPECT_EQ(serials.Int("cams_sn"), 1);
  cloudtest::Json devs = cloudtest::Parse(got[1].text);
  const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItem(devs.get(), "devs"), 0);
  EXPECT_EQ(Str(first, "dev_id"), "DEV-0001") << "decrypted as the cloud client does";
  EXPECT_EQ(Str(first, "dev_pass"), "door-pw");
  EXPECT_NE(cJSON_GetObjectItem(cloudtest::Parse(got[2].text).get(), "cams"), nullptr);

  // The serials alone, then each list on its own.
  const size_t before = Collect({0x201, 0x202, 0x203}, 3).size();
  ASSERT_EQ(P2PTandu_GetSn(handle_), 0);
  ASSERT_EQ(P2PTandu_GetDevList(handle_), 0);
  ASSERT_EQ(P2PTandu_GetCamList(handle_), 0);
  got = Collect({0x201, 0x202, 0x203}, before + 3);
  ASSERT_EQ(got.size(), before + 3);
  EXPECT_EQ(got[before].event, 0x201);
  EXPECT_EQ(got[before + 1].event, 0x202);
  EXPECT_EQ(got[before + 2].event, 0x203);
}

TEST_F(P2PTanduCloud, UploadedListsReachTheCloudAndBringTheirSerials) {
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(P2PTandu_SetDevList(
                handle_, 1, R"({"devs":[{"dev_id":"D-9","dev_name":"n","dev_user":"u9","dev_pass":"p9"}]})"),
            0);
  ASSERT_EQ(P2PTandu_SetCamList(
                handle_, R"({"cams":[{"id":"C-1","devid":"D-9","dev_user":"u9","dev_pass":"p9","sn":4}]})"),
            0);
  std::vector<Event> got = Collect({0x204, 0x205}, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event, 0x204);
  EXPECT_EQ(got[0].status, 0);
  // Each upload is answered with the new serial 2, one past the starting 1.
  EXPECT_EQ(tandutest::Parsed(got[0].text).Int("sn"), 2);
  EXPECT_EQ(got[1].event, 0x205);
  EXPECT_EQ(tandutest::Parsed(got[1].text).Int("sn"), 2);
  // The state returned by the simulator holds the uploaded lists as the cloud stores them,
  // credentials in plain text.
  cloudtest::Json state = sim_.Control("{}");
  ASSERT_TRUE(state);
  const cJSON* dev = cJSON_GetArrayItem(
      cJSON_GetObjectItem(cJSON_GetObjectItem(state.get(), "uploaded_devs"), "devs"), 0);
  EXPECT_EQ(Str(dev, "dev_id"), "D-9");
  EXPECT_EQ(Str(dev, "dev_user"), "u9");
  EXPECT_EQ(Str(dev, "dev_pass"), "p9");
  const cJSON* cam = cJSON_GetArrayItem(
      cJSON_GetObjectItem(cJSON_GetObjectItem(state.get(), "uploaded_cams"), "cams"), 0);
  EXPECT_EQ(Str(cam, "devid"), "D-9");
  EXPECT_EQ(Str(cam, "dev_pass"), "p9");
  EXPECT_EQ(Int(state.get(), "devs_sn"), 2);
}

// Commands accepted before a logout are each answered by their event with
// status -1; the one the cloud was answering when the logout came ends as it
// would have. (A test thread held back past the cloud's delay would see more
// of them done before the logout: each status is 0 up to the logout, -1 after.)
TEST_F(P2PTanduCloud, CommandsAcceptedBeforeALogoutAreAnswered) {
  ASSERT_EQ(Login(), 0);
  // Only the first serial request is held, for 4000 ms; the rest are answered at once.
  sim_.Fault("c2s.get_list_sn_sp", R"({"delay_ms": 4000, "times": 1})");
  // Counting starts here, so the login's events are not mistaken for answers to the seven
  // commands.
  const size_t before = events_.Size();
  ASSERT_EQ(P2PTandu_GetSn(handle_), 0);
  ASSERT_EQ(P2PTandu_GetSn(handle_), 0);
  ASSERT_EQ(P2PTandu_GetDevList(handle_), 0);
  ASSERT_EQ(P2PTandu_GetCamList(handle_), 0);
  ASSERT_EQ(P2PTandu_SetDevList(handle_, 1, R"({"devs":[]})"), 0);
  ASSERT_EQ(P2PTandu_SetCamList(handle_, R"({"cams":[]})"), 0);
  ASSERT_EQ(P2PTandu_GetList(handle_), 0);
  // The first command is with the cloud: the logout comes meanwhile.
  ASSERT_TRUE(sim_.WaitRequests("c2s.get_list_sn_sp", 2, 5));
  EXPECT_EQ(P2PTandu_CloudLogout(handle_), 0);
  // The 15000 ms limit covers the 4000 ms delay with room to spare.
  ASSERT_TRUE(p2ptest::WaitFor([&] { return events_.Size() >= before + 7; }, 15000))
      << events_.Size() - before << " of 7 commands answered";
  std::string codes, statuses;
  {
    std::lock_guard<std::mutex> lock(events_.mu);
    for (size_t i = before; i < events_.seen.size(); ++i) {
      codes += std::to_string(events_.seen[i].event) + " ";
      statuses += std::to_string(events_.seen[i].status) + " ";
    }
  }
  // In decimal, 0x201 to 0x205 are 513 to 517, in call order. The final GetList is answered only
  // by its 513: after the logout its list events do not follow.
  EXPECT_EQ(codes, "513 513 514 515 516 517 513 ");
  EXPECT_EQ(statuses.rfind("0 ", 0), 0u) << statuses << ": the first ends as it would have";
  // No 0 ever follows a -1: once the logout has happened, every later command fails.
  EXPECT_EQ(statuses.find("-1 0 "), std::string::npos) << statuses;
  // With 7 events the string ends in "-1 ", so the last command got its failure event rather than
  // none.
  EXPECT_EQ(statuses.substr(statuses.size() - 3), "-1 ") << statuses << ": nothing dropped";
}

}  // namespace

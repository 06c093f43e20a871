// Device search in network namespaces made by the test: the search runs in
// one namespace, simulated cameras answer from another over a veth pair.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/onvif/discovery_search.h"
#include "tests/support/netns.h"
#include "tests/support/hostile_xml.h"
#include "tests/support/needs.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using zrtest::InNetns;
using Lan = zrtest::NetnsLan;

// A simulated camera started with `ip netns exec`, stopped by the destructor.
class SimCam {
public:
  SimCam(const std::string& ns, const std::string& host, const std::string& name,
         const std::string& log) {
    const std::string script = std::string(ZR_SOURCE_DIR) + "/tools/simcam/simcam.py";
    std::vector<std::string> args = {"ip", "netns", "exec", ns, "/usr/bin/python3", script,
                                     "--host", host, "--port", "0", "--discovery",
                                     "--name", name, "--hardware", "HW-" + name};
    if (!log.empty()) args.insert(args.end(), {"--log", log});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execvp("ip", argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (pid_ < 0) return;
    // "READY host port" within 15 s.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream words(line);
    std::string ready, ready_host;
    if (words >> ready >> ready_host >> port_ && ready == "READY" && ready_host == host)
      ready_ = true;
  }
  ~SimCam() {
    zrtest::StopChild(pid_);
    if (out_ >= 0) close(out_);
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
  int port_ = 0;
};

// Everything the search callback receives.
class Events {
public:
  struct Device {
    std::string name;
    std::vector<std::pair<std::string, int>> addrs;
    bool valid = false;
  };
  // The search's thread may still be in the callback after its last report
  // was seen: it is joined before the record goes.
  ~Events() { onvif_search_stop(); }
  static void Callback(void* user, ZRHandle handle, int code, int status, int param,
                       const void* data, int length) {
    static_cast<Events*>(user)->On(handle, code, status, param, data, length);
  }
  void On(ZRHandle handle, int code, int status, int param, const void* data, int length) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (handle != 0 || status != (code == 500002 ? expected_done_status : 0) || param != 0) ++bad_;
      if (code == 500001) {
        const std::string text = data ? std::string(static_cast<const char*>(data)) : "";
        if (length != static_cast<int>(text.size())) ++bad_;
        devices_.push_back(Read(text));
      } else if (code == 500002) {
        if (data || length != 0) ++bad_;
        ++done_;
        done_at_ = Clock::now();
        hook = on_done_;
        on_done_ = nullptr;
      } else {
        ++bad_;
      }
    }
    changed_.notify_all();
    if (hook) hook();
  }
  // Waits at most `limit` for pred (under the lock).
  bool Wait(milliseconds limit, const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, pred);
  }
  int done() {
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
  }
  int bad() {
    std::lock_guard<std::mutex> guard(lock_);
    return bad_;
  }
  std::vector<Device> devices() {
    std::lock_guard<std::mutex> guard(lock_);
    return devices_;
  }
  bool ended_locked() const { return done_ > 0; }  // caller holds the lock (Wait)
  int count_named(const std::string& name) {  // caller holds the lock (Wait)
    int n = 0;
    for (const Device& d : devices_) n += d.name == name;
    return n;
  }
  Clock::time_point done_at() {
    std::lock_guard<std::mutex> guard(lock_);
    return done_at_;
  }
  void OnceOnDone(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    on_done_ = std::move(hook);
  }
  // The status 500002 must carry (set before the search starts).
  int expected_done_status = 0;

private:
  static Device Read(const std::string& json) {
    Device d;
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(json.c_str()), cJSON_Delete);
    const cJSON* device = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "Device") : nullptr;
    const cJSON* addr = cJSON_GetObjectItemCaseSensitive(device, "Addr");
    if (!cJSON_IsObject(device) || !cJSON_IsArray(addr)) return d;
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(device, "name");
    if (cJSON_IsString(name)) d.name = name->valuestring;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, addr) {
      const cJSON* ip = cJSON_GetObjectItemCaseSensitive(entry, "ip");
      const cJSON* port = cJSON_GetObjectItemCaseSensitive(entry, "port");
      if (!cJSON_IsString(ip) || !cJSON_IsNumber(port)) return d;
      d.addrs.emplace_back(ip->valuestring, port->valueint);
    }
    d.valid = true;
    return d;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Device> devices_;
  int done_ = 0;
  int bad_ = 0;
  Clock::time_point done_at_{};
  std::function<void()> on_done_;
};

// A UDP socket of the cameras' namespace bound to `host`.
int CameraSideSocket(const Lan& lan, const std::string& host) {
  int s = -1;
  InNetns(lan.far_ns(), [&] { s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &local.sin_addr);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(s);
    s = -1;
  }
  return s;
}

void SendTo(int s, const std::string& data, const std::string& host, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

intptr_t StartSearchIn(const Lan& lan, Events* events) {
  intptr_t token = 0;
  EXPECT_TRUE(InNetns(lan.near_ns(),
                      [&] { token = ONVIF_EASY_SearchDevice(Events::Callback, events); }));
  return token;
}

class DiscoveryNetns : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = zrtest::NetnsUnavailable();
    ZR_SKIP_MISSING_IF(!why.empty()) << why;
  }
  void TearDown() override { onvif_search_stop(); }
};

TEST_F(DiscoveryNetns, FindsEachCameraOnceAndSurvivesGarbage) {
  Lan lan("h9", {"10.77.0.1"}, {"10.77.0.2", "10.77.0.3"});
  ASSERT_TRUE(lan.ok()) << "could not make the namespaces";
  SimCam a(lan.far_ns(), "10.77.0.2", "CamA", "");
  SimCam b(lan.far_ns(), "10.77.0.3", "Cam B", "");
  ASSERT_TRUE(a.ready() && b.ready()) << "the simulated cameras did not start";

  Events events;
  const auto started = Clock::now();
  const intptr_t token = StartSearchIn(lan, &events);
  ASSERT_NE(token, 0);
  EXPECT_TRUE(events.Wait(milliseconds(4000), [&] {
    return events.count_named("CamA") >= 1 && events.count_named("Cam B") >= 1;
  })) << "the cameras were not found";

  // Garbage and an oversized answer straight to the search socket.
  const int s = CameraSideSocket(lan, "10.77.0.3");
  ASSERT_GE(s, 0);
  const std::string big_name(20000, 'x');
  const std::string big =
      "<?xml version=\"1.0\"?><E xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
      "<d:Scopes>onvif://www.onvif.org/name/" + big_name + "</d:Scopes>"
      "<d:XAddrs>http://10.77.0.3:1234/onvif/device_service</d:XAddrs></E>";
  for (const std::string& junk :
       {std::string("\x00\xff garbage", 10), std::string("<?xml version=\"1.0\"?><a><b>"),
        std::string(60000, '<'), std::string()})
    SendTo(s, junk, "10.77.0.1", 3702);
  SendTo(s, big, "10.77.0.1", 3702);

  ASSERT_TRUE(events.Wait(milliseconds(10000), [&] { return events.ended_locked(); }));
  close(s);
  const double seconds = std::chrono::duration<double>(events.done_at() - started).count();
  EXPECT_GT(seconds, 4.5);
  EXPECT_LT(seconds, 8.0);

  // The search's thread reports on itself: once it is joined nothing more can come.
  onvif_search_stop();
  EXPECT_EQ(events.done(), 1);
  EXPECT_EQ(events.bad(), 0);
  int cam_a = 0, cam_b = 0, crafted = 0;
  for (const Events::Device& d : events.devices()) {
    EXPECT_TRUE(d.valid);
    if (d.name == "CamA") {
      ++cam_a;
      EXPECT_EQ(d.addrs, (std::vector<std::pair<std::string, int>>{{"10.77.0.2", a.port()}}));
    } else if (d.name == "Cam B") {
      ++cam_b;
      EXPECT_EQ(d.addrs, (std::vector<std::pair<std::string, int>>{{"10.77.0.3", b.port()}}));
    } else if (d.name == big_name) {
      ++crafted;
      EXPECT_EQ(d.addrs, (std::vector<std::pair<std::string, int>>{{"10.77.0.3", 1234}}));
    } else {
      ADD_FAILURE() << "unexpected device " << d.name.substr(0, 40);
    }
  }
  EXPECT_EQ(cam_a, 1);
  EXPECT_EQ(cam_b, 1);
  EXPECT_EQ(crafted, 1);
  EXPECT_EQ(onvif_search_running(), 0);
}

// ProbeMatches that declare entities built to blow up (about 58 KB each) are
// ignored at once: the search still ends after its 5 s, the fair cameras are
// found, and nothing comes of the hostile answers.
TEST_F(DiscoveryNetns, EntityAttacksAreIgnoredAndTheSearchKeepsItsTime) {
  Lan lan("h9", {"10.77.0.1"}, {"10.77.0.2", "10.77.0.3"});
  ASSERT_TRUE(lan.ok()) << "could not make the namespaces";
  SimCam a(lan.far_ns(), "10.77.0.2", "CamA", "");
  ASSERT_TRUE(a.ready()) << "the simulated camera did not start";
  const int s = CameraSideSocket(lan, "10.77.0.3");
  ASSERT_GE(s, 0);

  Events events;
  const auto started = Clock::now();
  const intptr_t token = StartSearchIn(lan, &events);
  ASSERT_NE(token, 0);
  const std::string head =
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Body><d:ProbeMatches>"
      "<d:ProbeMatch><d:Scopes>onvif://www.onvif.org/name/";
  const std::string tail =
      "</d:Scopes><d:XAddrs>http://10.77.0.3:80/onvif/device_service</d:XAddrs></d:ProbeMatch>"
      "</d:ProbeMatches></e:Body></e:Envelope>";
  // Ten rounds of the three, during the first second of the search.
  for (int round = 0; round < 10; ++round) {
    for (zrtest::EntityAttack attack :
         {zrtest::EntityAttack::kQuadratic, zrtest::EntityAttack::kBillionLaughs,
          zrtest::EntityAttack::kExternal})
      SendTo(s, zrtest::WithEntityAttack(attack, head, tail, {40, 6000}), "10.77.0.1", 3702);
    std::this_thread::sleep_for(milliseconds(100));  // spread over the search's first second
  }

  ASSERT_TRUE(events.Wait(milliseconds(10000), [&] { return events.ended_locked(); }));
  close(s);
  const double seconds = std::chrono::duration<double>(events.done_at() - started).count();
  EXPECT_GT(seconds, 4.5);
  EXPECT_LT(seconds, 8.0);
  onvif_search_stop();  // joins the search's thread: nothing more can come
  EXPECT_EQ(events.done(), 1);
  ASSERT_EQ(events.devices().size(), 1u);
  EXPECT_EQ(events.devices()[0].name, "CamA");
  EXPECT_EQ(onvif_search_running(), 0);
}

TEST_F(DiscoveryNetns, OneSearchAtATimeRestartAndStop) {
  Lan lan("h9", {"10.77.0.1"}, {"10.77.0.2"});
  ASSERT_TRUE(lan.ok()) << "could not make the namespaces";

  // Eight threads start at once: one search starts.
  Events events;
  std::atomic<int> waiting{8};
  std::vector<intptr_t> tokens(8);
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i)
    starters.emplace_back([&, i] {
      InNetns(lan.near_ns(), [&] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        tokens[i] = ONVIF_EASY_SearchDevice(Events::Callback, &events);
      });
    });
  for (std::thread& t : starters) t.join();
  int started = 0;
  intptr_t first = 0;
  for (intptr_t t : tokens) {
    started += t != 0;
    if (t != 0) first = t;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(onvif_search_running(), 1);
  EXPECT_EQ(StartSearchIn(lan, &events), 0);

  // Right after 500002 a new search starts (here from the callback itself).
  Events second;
  std::atomic<intptr_t> restarted{0};
  events.OnceOnDone([&] { restarted = ONVIF_EASY_SearchDevice(Events::Callback, &second); });
  const auto t0 = Clock::now();
  ASSERT_TRUE(events.Wait(milliseconds(10000), [&] { return events.ended_locked(); }));
  const double seconds = std::chrono::duration<double>(events.done_at() - t0).count();
  EXPECT_GT(seconds, 4.0);  // nobody answers: it runs its 5 seconds
  EXPECT_TRUE(events.devices().empty());
  EXPECT_TRUE(zrtest::WaitUntil([&] { return restarted.load() != 0; }, 2000));
  EXPECT_NE(restarted.load(), 0);
  EXPECT_NE(restarted.load(), first);

  // Stopping ends the running search within a pass and reports its end first.
  EXPECT_EQ(onvif_search_running(), 1);
  const auto stop_at = Clock::now();
  onvif_search_stop();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - stop_at).count(), 1.0);
  EXPECT_EQ(second.done(), 1);
  EXPECT_EQ(onvif_search_running(), 0);
  EXPECT_EQ(events.done(), 1);
  EXPECT_EQ(events.bad() + second.bad(), 0);
  onvif_search_stop();  // nothing left: returns at once
}

// Stopped from its own callback (as ZRCliUnInit there stops it), a search
// reports nothing more: the stop has returned to the application, and a later
// 500001 or 500002 would reach it after the end it asked for.
TEST_F(DiscoveryNetns, StoppedFromItsOwnCallbackReportsNothingMore) {
  Lan lan("h9", {"10.77.0.1"}, {"10.77.0.2", "10.77.0.3"});
  ASSERT_TRUE(lan.ok()) << "could not make the namespaces";
  SimCam a(lan.far_ns(), "10.77.0.2", "CamA", "");
  SimCam b(lan.far_ns(), "10.77.0.3", "Cam B", "");
  ASSERT_TRUE(a.ready() && b.ready()) << "the simulated cameras did not start";
  struct Seen {
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<pid_t> thread{0};
  } seen;
  auto stopping = [](void* user, ZRHandle, int, int, int, const void*, int) {
    auto* s = static_cast<Seen*>(user);
    if (s->stopped.load()) {
      s->late.fetch_add(1);
      return;
    }
    s->thread.store(zrtest::ThisThreadId());
    onvif_search_stop();
    s->stopped.store(true);
  };
  intptr_t token = 0;
  ASSERT_TRUE(InNetns(lan.near_ns(), [&] { token = ONVIF_EASY_SearchDevice(stopping, &seen); }));
  ASSERT_NE(token, 0);
  ASSERT_TRUE(zrtest::WaitUntil([&] { return seen.stopped.load(); }, 10000)) << "nothing found";
  // Once the search's thread is gone nothing more can come from it.
  EXPECT_TRUE(zrtest::WaitUntil([&] { return zrtest::ThreadsGone({seen.thread.load()}); }, 5000));
  EXPECT_EQ(seen.late.load(), 0) << "reports after the stop returned";
  EXPECT_EQ(onvif_search_running(), 0);
}

// A search in a namespace whose only interface (its loopback) is down sends
// no probe: it ends with a failure, never as "no cameras".
TEST_F(DiscoveryNetns, NoUsableInterfaceEndsWithAFailure) {
  Events events;
  events.expected_done_status = ZR_SEARCH_NOT_SENT;
  bool entered = false;
  intptr_t token = 0;
  // The search's thread is started inside the fresh namespace and stays there.
  std::thread([&] {
    entered = unshare(CLONE_NEWNET) == 0;
    if (entered) token = ONVIF_EASY_SearchDevice(Events::Callback, &events);
  }).join();
  ASSERT_TRUE(entered) << "could not make a namespace";
  ASSERT_NE(token, 0);
  ASSERT_TRUE(events.Wait(milliseconds(10000), [&] { return events.ended_locked(); }));
  EXPECT_EQ(events.done(), 1);
  EXPECT_TRUE(events.devices().empty());
  EXPECT_EQ(events.bad(), 0);
}

// The search joins its group on the any-address, which the kernel places by
// the route to the group: in a namespace with an address but no route to
// 224.0.0.0/4 (and no default route) the join fails, so no probe goes out and
// the camera beside it is not found; the end says so.
TEST_F(DiscoveryNetns, WithoutARouteToTheGroupNoProbeGoesOut) {
  Lan lan("h7", {"10.79.0.1"}, {"10.79.0.2"});
  ASSERT_TRUE(lan.ok()) << "could not make the namespaces";
  ASSERT_TRUE(zrtest::RunBounded("ip -n " + lan.near_ns() + " route del 224.0.0.0/4"));
  SimCam camera(lan.far_ns(), "10.79.0.2", "CamR", "");
  ASSERT_TRUE(camera.ready()) << "the simulated camera did not start";

  Events events;
  events.expected_done_status = ZR_SEARCH_NOT_SENT;
  ASSERT_NE(StartSearchIn(lan, &events), 0);
  ASSERT_TRUE(events.Wait(milliseconds(10000), [&] { return events.ended_locked(); }));
  EXPECT_EQ(events.done(), 1);
  EXPECT_TRUE(events.devices().empty());
  EXPECT_EQ(events.bad(), 0) << "the end did not carry ZR_SEARCH_NOT_SENT";
}

TEST_F(DiscoveryNetns, NineAddressesProbeFromTheFirstEight) {
  std::vector<std::string> mine;
  for (int i = 1; i <= 9; ++i) mine.push_back("10.77.1." + std::to_string(i));
  Lan lan("h9", mine, {"10.77.0.2"});
  ASSERT_TRUE(lan.ok()) << "could not make the namespaces";
  char log_template[] = "/tmp/zr_discovery_logXXXXXX";
  const int log_fd = mkstemp(log_template);
  ASSERT_GE(log_fd, 0);
  close(log_fd);
  const std::string log = log_template;
  {
    SimCam cam(lan.far_ns(), "10.77.0.2", "Cam", log);
    ASSERT_TRUE(cam.ready());
    Events events;
    ASSERT_NE(StartSearchIn(lan, &events), 0);
    ASSERT_TRUE(events.Wait(milliseconds(10000), [&] { return events.ended_locked(); }));
    // Each probing address has its own answer.
    EXPECT_EQ(events.devices().size(), 8u);
  }
  std::ifstream in(log);
  std::set<std::string> from;
  for (std::string line; std::getline(in, line);) {
    std::unique_ptr<cJSON, void (*)(cJSON*)> record(cJSON_Parse(line.c_str()), cJSON_Delete);
    const cJSON* event = cJSON_GetObjectItemCaseSensitive(record.get(), "event");
    const cJSON* source = cJSON_GetObjectItemCaseSensitive(record.get(), "from");
    if (cJSON_IsString(event) && std::string(event->valuestring) == "probe" &&
        cJSON_IsString(source))
      from.insert(source->valuestring);
  }
  unlink(log.c_str());
  std::set<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.insert(mine[static_cast<size_t>(i)] + ":3702");
  EXPECT_EQ(from, expected);
}

}  // namespace

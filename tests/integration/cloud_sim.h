/*
 * SimCloud::Start must succeed before any other member is used, since the base URL, the log path
 * and the cloud key all come from it. Control posts a JSON change to the running simulator and
 * returns its parsed state, and Fault wraps one rule for one message inside that change. Requests
 * reads the whole log file again on every call, so counts taken before and after a run can be
 * compared. Events is filled from the client's callback under its mutex and emptied by Take, and
 * Codes turns a taken batch into its event codes for comparison in order.
 */
#pragma once
// The simulated cloud (tools/simcloud) for the cloud tests: started on
// loopback with its own key and secret, its RSA modulus installed as the
// cloud key, controlled by JSON posts and read through its JSON-lines log;
// and a collector of the events a cloud client delivers.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/net/httpcli.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait_until.h"

namespace cloudtest {

// The simulator is started with this key and secret, so a client logging in with them is signed
// the way the server checks.
constexpr char kAppKey[] = "11111111-2222-4333-8444-555555555555";
constexpr char kAppSecret[] = "sim-secret-0016";
// Start registers this account, and also bob:builder.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "wonderland";

struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Returns a null Json when the text is not JSON, so callers test the result before using it.
inline Json Parse(const std::string& text) { return Json(cJSON_Parse(text.c_str())); }

inline std::string Str(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "<none>";
}
// The default of -12345 tells a missing or non-number member apart from a real 0.
inline int Int(const cJSON* object, const char* name, int otherwise = -12345) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsNumber(item) ? item->valueint : otherwise;
}
// False for a missing member, a false one, or one of any other type.
inline bool True(const cJSON* object, const char* name) {
  return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(object, name));
}

class SimCloud {
 public:
  // host: a loopback address; port 0 for any.
  bool Start(const std::vector<std::string>& extra = {}, const std::string& host = "",
             int port = 0) {
    // mkdtemp rewrites the XXXXXX in place, so this must be a writable array and not a string
    // literal.
    char dir[] = "/tmp/simcloud-test-XXXXXX";
    if (!mkdtemp(dir)) return false;
    dir_ = dir;
    log_ = dir_ + "/log.jsonl";
    std::vector<std::string> args = {"--log", log_, "--modulus-file", dir_ + "/modulus",
                                     "--app-key", kAppKey, "--app-secret", kAppSecret,
                                     "--account", std::string(kUser) + ":" + kPassword,
                                     "--account", "bob:builder"};
    // Host and port are passed only together with a host; otherwise the simulator's own defaults
    // apply.
    if (!host.empty()) args.insert(args.end(), {"--host", host, "--port", std::to_string(port)});
    args.insert(args.end(), extra.begin(), extra.end());
    if (!process_.Start("tools/simcloud/simcloud.py", args, 20)) return false;
    host_ = host.empty() ? "127.0.0.1" : host;
    std::ifstream in(dir_ + "/modulus");
    std::getline(in, modulus_);
    // The key is set in the environment even when the check below fails; Start returns true only
    // for a modulus line of exactly 128 characters.
    setenv("ZRONVIF_CLOUD_RSA_PUBLIC_KEY", modulus_.c_str(), 1);
    return modulus_.size() == 128;
  }
  ~SimCloud() {
    process_.Stop();
    // Only the two known files are removed, so rmdir fails if anything else was left in the
    // directory.
    if (!dir_.empty()) {
      unlink(log_.c_str());
      unlink((dir_ + "/modulus").c_str());
      rmdir(dir_.c_str());
    }
  }

  std::string Base() const { return "http://" + host_ + ":" + std::to_string(process_.port()); }
  std::string UserApiUrl() const { return Base() + "/webapi/client"; }
  std::string AccessUrl() const { return Base() + "/webapi/access/a1"; }
  int port() const { return process_.port(); }

  // Applies a change (faults, serials, lists) and returns the state.
  Json Control(const std::string& change) {
    onvif_httpcli* client = onvif_httpcli_create_default();
    Json state;
    std::string url = Base() + "/simcloud/control";
    // The state stays null on a transport failure or any status other than 200, which makes
    // Fault's assertion fail.
    if (onvif_httpcli_post_json(client, url.c_str(), change.c_str(), int(change.size())) == 0 &&
        client->status == 200)
      state = Parse(client->body.get());
    onvif_httpcli_destroy(&client);
    return state;
  }
  void Fault(const std::string& msg, const std::string& rule) {
    // The rule is inserted as raw text and must itself be JSON; for example, msg
    // "c2s.get_dev_list" with rule {"status": 503} posts {"faults": {"c2s.get_dev_list":
    // {"status": 503}}}.
    ASSERT_TRUE(Control("{\"faults\": {\"" + msg + "\": " + rule + "}}")) << msg;
  }

  // The request records of the log, in order.
  std::vector<Json> Requests() const {
    std::vector<Json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      Json record = Parse(line);
      // Lines that do not parse, and records of events other than "request", are skipped.
      if (record && Str(record.get(), "event") == "request") out.push_back(std::move(record));
    }
    return out;
  }
  // Waits (bounded) until count requests of msg were logged.
  bool WaitRequests(const std::string& msg, size_t count, int seconds) const {
    return zrtest::WaitUntil([&] { return Requests(msg).size() >= count; }, seconds * 1000);
  }
  std::vector<Json> Requests(const std::string& msg) const {
    std::vector<Json> out;
    for (auto& r : Requests())
      if (Str(r.get(), "msg") == msg) out.push_back(std::move(r));
    return out;
  }

 private:
  zrtest::SimProcess process_;
  std::string dir_, log_, modulus_, host_;
};

struct Event {
  int code, status, param;
  std::string data;
};

// Events as the application's callback receives them.
class Events {
 public:
  static void Callback(void* user, intptr_t handle, int event, int status, int param,
                       const void* data, int length) {
    auto* self = static_cast<Events*>(user);
    EXPECT_EQ(handle, 0);
    std::lock_guard<std::mutex> lock(self->lock_);
    // A null data pointer becomes an empty string; otherwise length bytes are copied, so NULs
    // inside the body are kept.
    self->events_.push_back(
        {event, status, param, data ? std::string(static_cast<const char*>(data), size_t(length)) : ""});
    self->changed_.notify_all();
  }
  // Waits (bounded) until count events arrived.
  bool WaitCount(size_t count, int seconds = 15) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return events_.size() >= count; });
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Event> out;
    // Swapping leaves events_ empty, so the next Take returns only events that arrived after this
    // one.
    out.swap(events_);
    return out;
  }
  // Copies the events without clearing them, unlike Take.
  std::vector<Event> Snapshot() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

inline std::vector<int> Codes(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const auto& e : events) out.push_back(e.code);
  return out;
}

}  // namespace cloudtest

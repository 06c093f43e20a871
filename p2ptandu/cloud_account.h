#pragma once
// A handle's cloud account: a web-API context of the cloud layer logged in
// with the server, key and secret the plug-in gives, and the "_sp" list
// commands run on it. Each command runs with the account's lock held and
// hands its outcomes to the report function as they come.
#include <functional>
#include <mutex>
#include <string>

#include "cloud/cloud_ctx.h"
#include "p2ptandu/ordered_worker.h"

namespace p2ptandu {

class CloudAccount {
 public:
  // (event, status, text) for each outcome of a command.
  using Report = std::function<void(int event, int status, const std::string& text)>;

  CloudAccount();
  ~CloudAccount();
  CloudAccount(const CloudAccount&) = delete;
  CloudAccount& operator=(const CloudAccount&) = delete;

  // 0 once the cloud answered the account's first signed request with 200;
  // else that request's HTTP status, or -1 when the cloud was not reached.
  int Login(const std::string& server, const std::string& app_key, const std::string& app_secret,
            const std::string& user, const std::string& password);
  void Logout();
  bool LoggedIn();
  // The account's commands run here, in the order they were asked for.
  OrderedWorker& worker() { return worker_; }

  // The serials (0x201), then both lists (0x202, 0x203).
  void GetList(const Report& report);
  // The serials only.
  void GetSn(const Report& report);
  void GetDevList(const Report& report);
  void GetCamList(const Report& report);
  // Uploads, then their new serial (0x204, 0x205).
  void SetDevList(const std::string& list, const Report& report);
  void SetCamList(const std::string& list, const Report& report);

 private:
  static void OnResult(void* self, intptr_t, int event, int status, int, const void* data,
                       int length);
  // Runs a command of the cloud layer with its outcomes going to `report`;
  // without a login, `answer` reports status -1 instead.
  void Run(const Report& report, int answer, const std::function<void()>& command);
  std::string Serials() const;

  std::mutex mu_;
  cloud_ctx ctx_;
  const Report* report_ = nullptr;  // while a command runs
  bool serials_only_ = false;
  OrderedWorker worker_;  // last: ends before the context goes
};

}  // namespace p2ptandu

#pragma once
// The process-wide cloud client: a command queue run one record at a time by
// thread 1 (which also polls for list changes after a ZRCCloudLogin), and the
// result queue delivered to the application's callback by thread 2 with no
// lock held.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "cloud/cloud_cmd.h"
#include "cloud/cloud_ctx.h"
#include "cloud/cloud_queue.h"
#include "cloud/qrn_thread.h"
#include "include/ZROnvif.h"

class CCloudClient : public QRNThread {
 public:
  enum LoginMode { kModePoll = 0, kModeWeb = 1, kModeWebSession = 3 };

  CCloudClient();
  ~CCloudClient() override;

  void SetLogin(const char* server_url, const char* user, const char* password,
                const char* app_key, const char* app_secret, int mode);
  // Nothing unless logged in; else each queued command is dropped and
  // reported once with CLOUD_STATUS_NOT_LOGGED_IN (queued results stay),
  // after the outcome of a command in progress. Neither this nor SetLogin
  // waits for a request in progress.
  void Logout();
  void SetAccessUrl(const char* url);
  // 0, or CLOUD_STATUS_QUEUE_FULL when the queue is full: the command is
  // dropped and its event reported with that status.
  int PostCmd(std::unique_ptr<cloud_cmd> cmd);
  // Ends the request in progress (within a second), waits for both threads
  // (a delivery under way on another thread finishes; called from the
  // callback, nothing more is delivered once it returns) and for the LAN
  // threads, and drops the commands and results still queued, unreported.
  void Stop();
  // Ends the LAN bind worker; the device-command layer supplies it.
  void StopBindBroadcast();

  // User, password, device URL and ready flag for other threads.
  cloud_identity Identity() { return cloud_ctx_identity(&ctx_); }
  bool LoggedIn() const { return logged_in_.load() != 0; }

  // The steps of the two threads (public so tests can drive them).
  int ProcessCmd();
  int DispatchResult();

 protected:
  int Step1() override { return ProcessCmd(); }
  int Step2() override { return DispatchResult(); }
  // Thread 1: a queued command or a polled login; thread 2: a queued result.
  bool HasWork(int which) override;

 private:
  void LogoutLocked();
  // Runs a queued command; called and returns with the context lock held.
  void ExecCmd(cloud_cmd* cmd, std::unique_lock<std::mutex>& lock);
  // Runs `requests` on a copy of the context with the lock released (so that
  // a login or logout never waits for a server), then takes back what it
  // changed unless a login or logout came meanwhile, and reports the
  // commands such a one dropped. Called and returns with the lock held.
  void RunUnlocked(std::unique_lock<std::mutex>& lock, const std::function<void(cloud_ctx*)>& requests);
  // The context lock for an application thread, which thread 1 lets go
  // first between two commands.
  std::unique_lock<std::mutex> LockForApplication();
  // SetLogin's body: takes the context lock.
  void StoreLogin(const char* server_url, const char* user, const char* password,
                  const char* app_key, const char* app_secret, int mode);

  cloud_queue<cloud_cmd> commands_;
  // Guards the context and the three members after it; thread 1 lets it go
  // while a request is under way.
  std::mutex ctx_lock_;
  std::atomic<int> application_waiting_{0};  // threads in LockForApplication
  cloud_ctx ctx_;
  unsigned login_generation_ = 0;  // counts logins and logouts
  bool running_unlocked_ = false;  // thread 1 is in RunUnlocked's requests
  // Dropped by a logout while a command ran: reported after its outcome.
  std::deque<std::unique_ptr<cloud_cmd>> dropped_;
  // Thread 1's copies of the context around a command: the one it runs on
  // (whose ready flag a logout clears, so the command sends nothing more) and
  // the one it started from.
  cloud_ctx work_;
  cloud_ctx work_start_;
  std::atomic<int> logged_in_{0};
  std::atomic<int> mode_{kModePoll};
};

// The library's cloud client, made on first use.
CCloudClient& cloud_client();

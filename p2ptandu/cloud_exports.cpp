// The cloud account calls: the login and the "_sp" list commands, whose
// answers are events 0x201 to 0x205.
#include <memory>
#include <string>

#include "p2ptandu/P2PTandu.h"
#include "p2ptandu/cloud_account.h"
#include "p2ptandu/library_state.h"

using namespace p2ptandu;

namespace {

// Cap on the server and service texts; the key, the user and the password have their own smaller
// caps below.
constexpr size_t kTextMax = 511;

// The handle's account (made when `make`), null for an unknown handle.
std::shared_ptr<CloudAccount> Account(int handle, bool make) {
  // Looks the handle up under the library lock, so a handle that is stopped or removed meanwhile
  // gets no account.
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mu);
  auto client = lib.clients.find(handle);
  // A stopped handle counts as unknown.
  if (client == lib.clients.end() || client->second.stopped) return nullptr;
  // operator[] inserts an empty slot for a known handle even when make is false; only make fills
  // it.
  std::shared_ptr<CloudAccount>& account = lib.clouds[handle];
  if (!account && make) account = std::make_shared<CloudAccount>();
  return account;
}

// Runs a list command of a logged-in account on a worker: 0, or -1.
int Later(int handle, void (CloudAccount::*command)(const CloudAccount::Report&)) {
  // Only an existing, logged-in account takes commands; Login is the only call that makes
  // accounts.
  auto account = Account(handle, false);
  if (!account || !account->LoggedIn()) return -1;
  // 0 means queued, not done: each outcome is posted to the handle later as its event with the
  // status and text. The work reaches the account through a plain pointer.
  const bool queued = account->worker().Post([handle, account = account.get(), command] {
    (account->*command)([handle](int event, int status, const std::string& text) {
      Post(handle, event, 0, status, text);
    });
  });
  return queued ? 0 : -1;
}

int Upload(int handle, const char* json,
           void (CloudAccount::*command)(const std::string&, const CloudAccount::Report&)) {
  auto account = Account(handle, false);
  if (!account || !account->LoggedIn() || !json) return -1;
  // The JSON is copied now, so the caller's buffer is not read after the call returns.
  std::string list(json);
  const bool queued = account->worker().Post([handle, account = account.get(), command, list] {
    (account->*command)(list, [handle](int event, int status, const std::string& text) {
      Post(handle, event, 0, status, text);
    });
  });
  return queued ? 0 : -1;
}

}  // namespace

int P2PTandu_CloudLogin(int handle, const char* service_id, const char* service_key,
                        const char* init_text, const char* user, const char* password, int) {
  auto account = Account(handle, true);
  if (!account) return -1;
  // init_text becomes the server, service_id the app key and service_key the secret, capped at
  // 511, 511 and 123 characters; the user and the password are capped at 63.
  return account->Login(Text(init_text, kTextMax), Text(service_id, kTextMax),
                        Text(service_key, 123), Text(user, 63), Text(password, 63));
}

int P2PTandu_CloudLogout(int handle) {
  auto account = Account(handle, false);
  if (account) account->Logout();
  // Answers 0 for any known handle, logged in or not.
  return Known(handle) ? 0 : -1;
}

int P2PTandu_GetList(int handle) { return Later(handle, &CloudAccount::GetList); }
int P2PTandu_GetSn(int handle) { return Later(handle, &CloudAccount::GetSn); }
int P2PTandu_GetDevList(int handle) { return Later(handle, &CloudAccount::GetDevList); }
int P2PTandu_GetCamList(int handle) { return Later(handle, &CloudAccount::GetCamList); }

int P2PTandu_SetDevList(int handle, int, const char* json) {
  return Upload(handle, json, &CloudAccount::SetDevList);
}

int P2PTandu_SetCamList(int handle, const char* json) {
  return Upload(handle, json, &CloudAccount::SetCamList);
}

// The library's life cycle and handles. Until peers and the cloud are reached
// through the project's P2P service, the connection calls answer as when
// none of them is reachable.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/crypto/aes_text.h"
#include "cloud/p2p/p2pnat.h"
#include "cloud/p2p/udp.h"
#include "p2ptandu/P2PTandu.h"
#include "p2ptandu/lan_search.h"
#include "p2ptandu/library_state.h"
#include "p2ptandu/settings.h"

namespace p2ptandu {

Library& Lib() {
  static Library lib;
  return lib;
}

std::string Setting(const char* name) {
  return setting_value(kSettingPrefix, kSettings, name, /*empty_is_unset=*/true);
}

// Reads at most max bytes, so the text need not be terminated within them: Text("abcdef", 3) gives
// "abc".
std::string Text(const char* s, size_t max) { return s ? std::string(s, strnlen(s, max)) : ""; }

bool Known(int handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mu);
  auto it = lib.clients.find(handle);
  // A stopped handle counts as unknown for every call checked with Known.
  return it != lib.clients.end() && !it->second.stopped;
}

void Post(int handle, int event, int param, int status, std::string text) {
  Library& lib = Lib();
  std::shared_ptr<EventThread> events;
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    // The event thread pointer is copied under the lock and used outside it; after Cleanup it is
    // null and the event is dropped.
    events = lib.events;
  }
  if (events) events->Post(Event{handle, event, param, status, std::move(text)});
}

namespace {

bool Resolve(int handle, void** callback, void** user) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mu);
  auto it = lib.clients.find(handle);
  // Returning false makes the event thread drop the event, so nothing reaches a stopped handle or
  // one without a callback.
  if (it == lib.clients.end() || !it->second.callback || it->second.stopped) return false;
  *callback = reinterpret_cast<void*>(it->second.callback);
  *user = it->second.user;
  return true;
}

// Ends everything the handle runs: its requests, workers and listeners, and
// waits until no callback of it runs. No lock is held meanwhile.
void StopHandleWork(int handle) {
  Library& lib = Lib();
  std::shared_ptr<EventThread> events;
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    events = lib.events;
  }
  std::shared_ptr<CloudAccount> cloud;
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    auto it = lib.clouds.find(handle);
    if (it != lib.clouds.end()) cloud = it->second;
  }
  if (cloud) cloud->worker().Shutdown();
  // Cancelling the requests before joining the workers lets a worker blocked on a device reply end
  // at once instead of after its time-out; it also makes DeviceSessions refuse new requests of the
  // handle.
  lib.devices.CancelHandle(handle);
  lib.tasks.JoinHandle(handle);
  StopLanSearch(handle);
  lib.connections.CloseHandle(handle);
  lib.alarms.StopHandle(handle);
  lib.plays.StopHandle(handle);
  // Last, because the steps above can still post events; Quiesce waits out a callback that already
  // runs.
  if (events) events->Quiesce(handle);
}

}  // namespace
}  // namespace p2ptandu

using namespace p2ptandu;

int P2PTandu_Init(const char* nat_host, int nat_port, const char* access_key) {
  Library& lib = Lib();
  std::string host, key;
  int port;
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    host = Text(nat_host, 255);
    lib.nat_host = host.empty() ? Setting("NAT_SERVER") : host;
    // A port outside 1 to 65535 falls back to 8000, and an empty host to the NAT_SERVER setting.
    lib.nat_port = nat_port > 0 && nat_port < 65536 ? nat_port : 8000;
    lib.access_key = Text(access_key, P2PTANDU_DECODE_SIZE);
    lib.initialised = true;
    host = lib.nat_host;
    port = lib.nat_port;
    // The values are copied out so that the P2P service is called without the lock.
    key = lib.access_key;
  }
  // The service runs with these settings from now on, whoever started it.
  if (p2p_status() != -1) p2p_shutdown();
  // The unconfigured default names no server (.invalid never resolves).
  if (p2p::is_invalid_name(host)) return -1;
  // p2p_init answers 1 on success, mapped to 0; anything else gives -1.
  return p2p_init(host.c_str(), port, key.c_str()) == 1 ? 0 : -1;
}

int P2PTandu_Cleanup(void) {
  Library& lib = Lib();
  std::vector<int> handles;
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    for (auto& c : lib.clients) {
      // Marked stopped first, so no event is delivered to them while their work ends.
      c.second.stopped = true;
      handles.push_back(c.first);
    }
  }
  for (int h : handles) {
    StopHandleWork(h);
    lib.devices.ForgetHandle(h);
  }
  lib.connections.Stop();
  StopClientManager();
  // After the plays: finishes the sound device opens they left behind.
  lib.audio_opener.Shutdown();
  p2p_shutdown();
  std::shared_ptr<EventThread> events;
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    lib.initialised = false;
    lib.clients.clear();
    lib.clouds.clear();
    // The event thread is moved out and stopped after the lock is released, since Stop joins it.
    events = std::move(lib.events);
  }
  if (events) events->Stop();
  return 0;
}

int P2PTandu_SetPortRange(int first, int last) {
  // A last of 0 skips the order check, so (5000, 0) is accepted.
  if (first < 0 || last > 65535 || (last && first > last)) return -1;
  Library& lib = Lib();
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    lib.first_port = first;
    lib.last_port = last;
  }
  lib.connections.SetRange(first, last);
  return 0;
}

int P2PTandu_Create(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mu);
  // The event thread starts with the first Create and lives until Cleanup.
  if (!lib.events) lib.events = EventThread::Start(&Resolve);
  // Handles count up from 1 and next_handle is never lowered, so 0 is never a handle.
  const int h = lib.next_handle++;
  lib.clients[h] = Client{};
  return h;
}

int P2PTandu_Release(int handle) {
  Library& lib = Lib();
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    auto it = lib.clients.find(handle);
    if (it == lib.clients.end()) return -1;  // a second or unknown release is ignored
    // Marked stopped before its work ends, so Known and Resolve fail for it meanwhile; the entry
    // itself goes only at the end.
    it->second.stopped = true;
  }
  StopHandleWork(handle);
  lib.devices.ForgetHandle(handle);
  std::lock_guard<std::mutex> lock(lib.mu);
  lib.clients.erase(handle);
  lib.clouds.erase(handle);
  return 0;
}

int P2PTandu_SetCallback(int handle, P2PTandu_EventCallback callback, void* user) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mu);
  auto it = lib.clients.find(handle);
  if (it == lib.clients.end()) return -1;
  it->second.callback = callback;
  it->second.user = user;
  return 0;
}

int P2PTandu_Stop(int handle) {
  Library& lib = Lib();
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    auto it = lib.clients.find(handle);
    if (it == lib.clients.end()) return -1;
    it->second.stopped = true;  // no more events for this handle
  }
  // Unlike Release, the entry stays, so the handle keeps its callback but answers every
  // Known-checked call as unknown.
  StopHandleWork(handle);
  return 0;
}

int P2PTandu_Connect(int handle, const char* key, int remote_port, int local_port) {
  // Returns 0, not -1, for a bad handle or key.
  if (!Known(handle) || !key || !*key) return 0;
  return Lib().connections.Open(handle, Text(key, P2PTANDU_KEY_MAX), remote_port, local_port);
}

int P2PTandu_GetLocalPort(int handle, int connection) {
  const int port = Lib().connections.LocalPort(handle, connection);
  return port > 0 ? port : 0xFFFF;
}

// Closing an unknown, closed or zero connection is ignored.
int P2PTandu_Disconnect(int handle, int connection) {
  Lib().connections.Close(handle, connection);
  // The close runs even for an unknown handle; only the result shows it.
  return Known(handle) ? 0 : -1;
}

int P2PTandu_CloseConnection(int handle, int connection) {
  return P2PTandu_Disconnect(handle, connection);
}

int P2PTandu_Decode(const char* text, char* out, const char* key) {
  if (!out) return -1;
  // out is zeroed over P2PTANDU_DECODE_SIZE bytes before any other check, so it is empty on each
  // later failure.
  std::memset(out, 0, P2PTANDU_DECODE_SIZE);
  if (!text || !*text || !key) return -1;
  char plain[kAesDecryptCapacity + 1] = {};
  aes_decrypt_base64(text, plain, key);
  std::memcpy(out, plain, strnlen(plain, sizeof plain - 1));
  // An empty decrypted text counts as failure.
  return out[0] ? 0 : -1;
}

int P2PTandu_StartSearch(int handle) {
  if (!Known(handle)) return -1;
  StartLanSearch(handle);
  return 0;
}

int P2PTandu_StopSearch(int handle) {
  // Ends the search only when it runs for this handle; a handle of 0 ends whichever runs.
  StopLanSearch(handle);
  return Known(handle) ? 0 : -1;
}

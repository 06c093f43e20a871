#pragma once
// The client manager's P2P tunnels (channels of type 1 to a service on a
// camera reached through the P2P service), the event queue that carries
// their state changes and the log lines to a registered callback, and the
// event thread that delivers them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ZROnvif.h"
#include "sdk/clientmgr/clientmgr.h"

struct netchan;

// Kept per tunnel: the credentials it was opened with.
struct tunnel_credentials {
  char peer_id[128];
  char user[64];
  char password[32];
};
static_assert(sizeof(tunnel_credentials) == 224, "credential block is 224 bytes");

constexpr int CLIENTMGR_DEVICE_COMMAND_PORT = 60322;
constexpr int CLIENTMGR_EVENT_LOG = 0;

// A tunnel to 127.0.0.1:60322 (or host:port) on the camera's side: the tunnel
// (its channel's address), 0 when it could not be opened, -2 without the
// manager list.
intptr_t clientmgr_open_p2p(clientmgr* manager, const char* peer_id, const char* user, const char* password);
intptr_t clientmgr_open_channel(clientmgr* manager, const char* peer_id, const char* host, int port,
                                const char* user, const char* password);
// 0; -1 manager not registered, -3 tunnel not registered, -2 without the list.
int clientmgr_close_channel(clientmgr* manager, intptr_t tunnel);
// Posts the tunnel's state 1 once more when its local socket is connected:
// the first report may have been delivered before the tunnel's owner had
// filed it. 1 posted, 0 not connected; -3 tunnel not registered, -1 manager
// not registered, -2 without the list.
int clientmgr_repeat_connected(clientmgr* manager, intptr_t tunnel);

using clientmgr_tunnel_callback = int (*)(void* user, clientmgr* manager, int code, intptr_t tunnel, int state,
                                          const char* text, int length);
// Registers the manager's callback (null removes it) and starts the event
// thread the first time.
void clientmgr_set_callback(clientmgr* manager, clientmgr_tunnel_callback callback, void* user);
// The state callback of every tunnel: posts event 256 with the peer id.
void clientmgr_on_tunnel_state(netchan* tunnel, int state);
// Posts a record; dropped while the queue does not exist.
void clientmgr_post_event(clientmgr* manager, int code, intptr_t tunnel, int state, const char* text);
// Stops and joins the event thread and forgets every callback.
void clientmgr_stop_events();

// What the tunnel list files under each tunnel: its credentials, and the
// device commands counted in on it. A close marks it closing (a command in
// progress ends at its next read) and frees it once no command holds it.
struct tunnel_slot {
  tunnel_credentials credentials{};
  std::atomic<bool> closing{false};
  std::mutex state_lock;  // guards users and the idle wake-up
  std::condition_variable idle;
  int users = 0;
};

// A device command's hold of a tunnel: finds it and counts itself in under
// the manager locks, lets them go, then takes its channel's io lock. status
// 0, or -2 no list, -1 manager not registered, -3 tunnel not registered (or
// closed while the command waited for the io lock).
class TunnelHold {
public:
  TunnelHold(clientmgr* manager, intptr_t tunnel);
  ~TunnelHold();
  TunnelHold(const TunnelHold&) = delete;
  TunnelHold& operator=(const TunnelHold&) = delete;
  int status() const { return status_; }
  netchan* channel() const { return channel_; }
  const tunnel_credentials& credentials() const { return credentials_; }
  // The tunnel is being closed: the command ends at once.
  bool closing() const { return slot_ && slot_->closing.load(); }

private:
  int status_ = -2;
  netchan* channel_ = nullptr;
  tunnel_slot* slot_ = nullptr;
  tunnel_credentials credentials_{};
};

// Frees every tunnel of a manager taken out of the list (list lock held).
void clientmgr_free_tunnels(clientmgr* manager);

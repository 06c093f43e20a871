// Opening, closing and holding the client manager's P2P tunnels.
#include "sdk/clientmgr/clientmgr_tunnel.h"

#include <cstring>
#include <new>
#include <vector>

#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/net/netchan_p2p.h"
#include "sdk/runtime/bounded_copy.h"
#include "sdk/runtime/hashtab.h"

namespace {

constexpr char kDeviceCommandHost[] = "127.0.0.1";

void copy(char* field, size_t size, const char* text) {
  bounded_copy(field, size, text ? text : "", CopyOverflow::kTruncate);
}

int collect_tunnel(const void* key, void* value, void* argument) {
  static_cast<std::vector<std::pair<netchan*, tunnel_credentials*>>*>(argument)->emplace_back(
      static_cast<netchan*>(const_cast<void*>(key)), static_cast<tunnel_credentials*>(value));
  return 1;
}

}  // namespace

intptr_t clientmgr_open_channel(clientmgr* manager, const char* peer_id, const char* host, int port,
                                const char* user, const char* password) {
  if (!clientmgr_list_table()) return -2;
  // The P2P service is waited for before any list lock is taken.
  netchan_p2p_wait_service(nullptr);
  ManagerHold hold(manager);
  if (hold.status() == -2) return -2;
  if (hold.status() != 0) return 0;
  netchan* channel = netchan_create(NETCHAN_P2P, host, port, peer_id);
  if (!channel) return 0;
  channel->owner = manager;
  auto* credentials = new (std::nothrow) tunnel_credentials();
  if (!credentials) {
    netchan_destroy(&channel);
    return 0;
  }
  copy(credentials->peer_id, sizeof credentials->peer_id, peer_id);
  copy(credentials->user, sizeof credentials->user, user);
  copy(credentials->password, sizeof credentials->password, password);
  {
    HashtabLock tunnels(manager->tunnels);
    hashtab_insert(manager->tunnels, channel, credentials);
  }
  netchan_set_state_callback(channel, clientmgr_on_tunnel_state);
  if (channel->connect(channel) != 0) {
    {
      HashtabLock tunnels(manager->tunnels);
      hashtab_remove(manager->tunnels, channel);
    }
    delete credentials;
    netchan_destroy(&channel);
    return 0;
  }
  return reinterpret_cast<intptr_t>(channel);
}

intptr_t clientmgr_open_p2p(clientmgr* manager, const char* peer_id, const char* user, const char* password) {
  return clientmgr_open_channel(manager, peer_id, kDeviceCommandHost, CLIENTMGR_DEVICE_COMMAND_PORT, user,
                                password);
}

int clientmgr_close_channel(clientmgr* manager, intptr_t tunnel) {
  ManagerHold hold(manager);
  if (hold.status() != 0) return hold.status();
  netchan* channel = reinterpret_cast<netchan*>(tunnel);
  tunnel_credentials* credentials;
  {
    HashtabLock tunnels(manager->tunnels);
    if (tunnel <= 0 || !hashtab_contains(manager->tunnels, channel)) return -3;
    credentials = static_cast<tunnel_credentials*>(hashtab_remove(manager->tunnels, channel));
  }
  delete credentials;
  // Closing waits for a device command in progress on the channel.
  netchan_destroy(&channel);
  return 0;
}

void clientmgr_free_tunnels(clientmgr* manager) {
  std::vector<std::pair<netchan*, tunnel_credentials*>> all;
  {
    HashtabLock tunnels(manager->tunnels);
    hashtab_foreach(manager->tunnels, collect_tunnel, &all);
  }
  for (auto& [channel, credentials] : all) {
    delete credentials;
    netchan_destroy(&channel);
  }
}

TunnelHold::TunnelHold(clientmgr* manager, intptr_t tunnel) {
  ManagerHold hold(manager);
  status_ = hold.status();
  if (status_ != 0) return;
  HashtabLock tunnels(manager->tunnels);
  auto* channel = reinterpret_cast<netchan*>(tunnel);
  auto* credentials =
      tunnel > 0 ? static_cast<tunnel_credentials*>(hashtab_find(manager->tunnels, channel)) : nullptr;
  if (!credentials) {
    status_ = -3;
    return;
  }
  credentials_ = *credentials;
  channel->io_lock.lock();  // taken before the manager locks go: a close waits for it
  channel_ = channel;
}

TunnelHold::~TunnelHold() {
  if (channel_) channel_->io_lock.unlock();
}

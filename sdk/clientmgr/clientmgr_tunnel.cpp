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
  static_cast<std::vector<std::pair<netchan*, tunnel_slot*>>*>(argument)->emplace_back(
      static_cast<netchan*>(const_cast<void*>(key)), static_cast<tunnel_slot*>(value));
  return 1;
}

// Frees a slot already out of the list once the commands counted in on it
// have ended: each sees the closing mark at its next read (100 ms at most).
void release_slot(tunnel_slot* slot) {
  std::unique_lock<std::mutex> state(slot->state_lock);
  slot->closing.store(true);
  slot->idle.wait(state, [&] { return slot->users == 0; });
  state.unlock();
  delete slot;
}

}  // namespace

intptr_t clientmgr_open_channel(clientmgr* manager, const char* peer_id, const char* host, int port,
                                const char* user, const char* password) {
  if (!clientmgr_list_table()) return -2;
  // The P2P service is waited for before any list lock is taken; without it
  // the channel's own connect would wait again, holding the list lock.
  if (!netchan_p2p_wait_service(nullptr)) return 0;
  ManagerHold hold(manager);
  if (hold.status() == -2) return -2;
  if (hold.status() != 0) return 0;
  netchan* channel = netchan_create(NETCHAN_P2P, host, port, peer_id);
  if (!channel) return 0;
  channel->owner = manager;
  auto* slot = new (std::nothrow) tunnel_slot();
  if (!slot) {
    netchan_destroy(&channel);
    return 0;
  }
  copy(slot->credentials.peer_id, sizeof slot->credentials.peer_id, peer_id);
  copy(slot->credentials.user, sizeof slot->credentials.user, user);
  copy(slot->credentials.password, sizeof slot->credentials.password, password);
  {
    HashtabLock tunnels(manager->tunnels);
    hashtab_insert(manager->tunnels, channel, slot);
  }
  netchan_set_state_callback(channel, clientmgr_on_tunnel_state);
  if (channel->connect(channel) != 0) {
    {
      HashtabLock tunnels(manager->tunnels);
      hashtab_remove(manager->tunnels, channel);
    }
    delete slot;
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
  netchan* channel = reinterpret_cast<netchan*>(tunnel);
  tunnel_slot* slot;
  {
    ManagerHold hold(manager);
    if (hold.status() != 0) return hold.status();
    HashtabLock tunnels(manager->tunnels);
    if (tunnel <= 0 || !hashtab_contains(manager->tunnels, channel)) return -3;
    slot = static_cast<tunnel_slot*>(hashtab_remove(manager->tunnels, channel));
  }
  // Out of the list: its commands end and it closes with no list lock held.
  release_slot(slot);
  netchan_destroy(&channel);
  return 0;
}

int clientmgr_repeat_connected(clientmgr* manager, intptr_t tunnel) {
  auto* channel = reinterpret_cast<netchan*>(tunnel);
  ManagerHold hold(manager);
  if (hold.status() != 0) return hold.status();
  HashtabLock tunnels(manager->tunnels);
  auto* slot = tunnel > 0 ? static_cast<tunnel_slot*>(hashtab_find(manager->tunnels, channel)) : nullptr;
  if (!slot || slot->closing.load()) return -3;
  // The monitor connects the local socket before it reports state 1, so a
  // connected socket means that report has been posted already.
  if (channel->sock.load() == INVALID_SOCKET) return 0;
  clientmgr_on_tunnel_state(channel, 1);
  return 1;
}

void clientmgr_free_tunnels(clientmgr* manager) {
  std::vector<std::pair<netchan*, tunnel_slot*>> all;
  {
    HashtabLock tunnels(manager->tunnels);
    hashtab_foreach(manager->tunnels, collect_tunnel, &all);
  }
  for (auto& [channel, slot] : all) {
    release_slot(slot);
    netchan_destroy(&channel);
  }
}

TunnelHold::TunnelHold(clientmgr* manager, intptr_t tunnel) {
  auto* channel = reinterpret_cast<netchan*>(tunnel);
  {
    ManagerHold hold(manager);
    status_ = hold.status();
    if (status_ != 0) return;
    HashtabLock tunnels(manager->tunnels);
    auto* slot = tunnel > 0 ? static_cast<tunnel_slot*>(hashtab_find(manager->tunnels, channel)) : nullptr;
    if (!slot || slot->closing.load()) {
      status_ = -3;
      return;
    }
    credentials_ = slot->credentials;
    // Counted in under the list locks: a close that removes the tunnel after
    // this point frees its slot only after this command has ended.
    std::lock_guard<std::mutex> state(slot->state_lock);
    ++slot->users;
    slot_ = slot;
  }
  // A command in progress on the tunnel keeps its io lock up to its reply
  // deadline: it is waited for with no list lock held.
  channel->io_lock.lock();
  channel_ = channel;
  if (slot_->closing.load()) status_ = -3;  // closed meanwhile
}

TunnelHold::~TunnelHold() {
  if (channel_) channel_->io_lock.unlock();
  if (!slot_) return;
  std::lock_guard<std::mutex> state(slot_->state_lock);
  if (--slot_->users == 0) slot_->idle.notify_all();
}

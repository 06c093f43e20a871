/*
 * Keeps a fixed array of P2P_MAX_SLOTS slots and the server messages that start, match and update
 * them. A start claims a free slot under the table lock (kFree to kStarting), then under the
 * slot's `mu` opens two UDP sockets, takes a session number, bumps the generation and marks it
 * kActive. The slot's thread is created only the first time the slot is used. A 1004 either
 * answers a slot this side started (`answer_to` names its session) or starts one for an incoming
 * request; a 1005 stores the server's state for a session. Closing moves a slot to kClosing;
 * sessions_stop joins the threads and returns slots to kFree.
 */
#include <array>
// The table of session slots: taking, closing and describing them, and the
// server's 1004 and 1005 that concern them.
#include <cstring>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/local_addrs.h"
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/p2p_test.h"
#include "cloud/p2p/session.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"
#include "platform/win32/never_destroyed.h"

namespace p2p {

namespace {
// Session sockets take a random port from local_port + 1 to local_port + 300, with up to 100
// tries; for example, local_port 6000 gives 6001 to 6300.
constexpr int kPortSpan = 300;
constexpr int kPortTries = 100;
// How often a waiting p2p_connect_peer checks whether the session has connected.
constexpr int kConnectPollMs = 10;

// Kept at exit while a slot's thread may run (a process exiting without the
// service's stop): destroying a joinable thread would end the process.
DestroyedUnlessInUse<std::array<Slot, P2P_MAX_SLOTS>> g_slots_storage;
std::array<Slot, P2P_MAX_SLOTS>& g_slots = *g_slots_storage;
std::mutex g_table_lock;

// Numbers the slots 1 to P2P_MAX_SLOTS at static start-up. It runs after `g_slots` is set because
// it is defined later in the same file.
struct SlotNumbers {
  SlotNumbers() {
    for (int i = 0; i < P2P_MAX_SLOTS; ++i) g_slots[i].number = i + 1;
  }
} numbering;

SOCKET open_session_socket() {
  const int base = nat().local_port;
  return udp_open_random(base + 1, base + kPortSpan, kPortTries);
}

// Leaves the sockets, `peer_id`, both session numbers, `mode`, `generation` and the transfer
// buffers alone; callers set or clear those.
void reset_fields(Slot& s) {
  s.public_port = 0;
  s.public_address[0] = '\0';
  s.server_state.store(0);
  s.punch_count = 0;
  s.last_punch_us = 0;
  s.connected.store(false);
  s.last_keepalive_us = 0;
  s.ping_count = 0;
  s.misses = 0;
  s.retries = 0;
  s.connect_rounds = 0;
  s.keepalive_counter = 0;
  s.relay_in_use.store(false);
  s.relay_confirmed = false;
  s.last_relay_probe_us = 0;
  s.peer_endpoint.store(0);
  s.punched_by.clear();
  std::lock_guard<std::mutex> guard(s.peer_lock);
  s.peer = PeerEndpoints{};
}

void copy_endpoints(Slot& s, const Connect& c) {
  std::lock_guard<std::mutex> guard(s.peer_lock);
  copy_text(s.peer.public_address, sizeof s.peer.public_address, c.public_address);
  s.peer.public_port = c.public_port;
  copy_text(s.peer.local_addresses, sizeof s.peer.local_addresses, c.local_addresses);
  s.peer.local_port = c.local_port;
  s.peer.nat_type = static_cast<int>(c.nat_type);
  copy_text(s.peer.public_addresses, sizeof s.peer.public_addresses, c.public_addresses);
  copy_text(s.peer.relay_address, sizeof s.peer.relay_address, c.relay_address);
  s.peer.relay_port = c.relay_port;
}

// A zero session or null id matches anything. It returns the first kActive slot in table order
// that meets all the given criteria.
Slot* find_active(uint32_t own_session, const char* peer_id, uint32_t peer_session) {
  for (Slot& s : g_slots) {
    if (s.state.load() != SlotState::kActive) continue;
    if (own_session && s.own_session.load() != own_session) continue;
    if (peer_id && (std::strncmp(s.peer_id, peer_id, kIdField) != 0)) continue;
    if (peer_session && s.peer_session.load() != peer_session) continue;
    return &s;
  }
  return nullptr;
}
}  // namespace

// Slot numbers are 1-based: number n is `g_slots[n - 1]`.
Slot* slot_at(int number) {
  return number >= 1 && number <= P2P_MAX_SLOTS ? &g_slots[number - 1] : nullptr;
}

std::mutex& slot_table_lock() { return g_table_lock; }

// Both parts stay in network order, so unpack gives back the same bytes. The 32-bit address sits
// above the 16-bit port, using 48 bits.
uint64_t pack_endpoint(const sockaddr_in& a) {
  return (static_cast<uint64_t>(a.sin_addr.s_addr) << 16) | a.sin_port;
}

sockaddr_in unpack_endpoint(uint64_t packed) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = static_cast<uint32_t>(packed >> 16);
  a.sin_port = static_cast<uint16_t>(packed & 0xFFFF);
  return a;
}

SOCKET slot_send_socket(const Slot& s) {
  return s.relay_in_use.load() ? s.relay_sock.load() : s.main_sock.load();
}

void close_slot_locked(Slot& s) {
  // A slot that is not kActive returns at once, so a repeated close does nothing. Only connected
  // mode-0 sessions tell the peer.
  if (s.state.load() != SlotState::kActive) return;
  if (s.connected.load() && s.mode == 0) {
    uint8_t out[kShortPeerSize];
    p2p_sendto(slot_send_socket(s), out, encode_short(out, kPeerClose, s.own_session.load()), unpack_endpoint(s.peer_endpoint.load()));
  }
  s.state.store(SlotState::kClosing);
  reset_fields(s);
  // `reset_fields` leaves `peer_session` alone, so it is cleared here so that a stale close or
  // punch no longer matches.
  s.peer_session.store(0);
  if (s.receive) s.receive->reset();
  {
    std::lock_guard<std::mutex> guard(s.xfer_lock);
    if (s.send) s.send->reset();  // also ends a send waiting for its acknowledgement
  }
  s.xfer_changed.notify_all();
}

void sessions_on_connect(const uint8_t* data, size_t length) {
  Connect c{};
  if (!parse_connect(data, length, &c)) return;
  const std::string own = nat_own_id();
  if (own.empty() || own != c.target_id || !c.sender_id[0]) return;
  Slot* s = nullptr;
  // A non-zero `answer_to` replies to a session this side started. It counts only if an active
  // slot has that own session and the sender as its peer.
  if (c.answer_to != 0) {
    s = find_active(c.answer_to, c.sender_id, 0);
    if (!s) return;
    s->peer_session.store(c.session);
  } else {
    // A request repeated while the peer waits for the server: one slot for it.
    s = find_active(0, c.sender_id, c.session);
    if (!s) {
      // An unknown incoming request starts a slot only while incoming sessions are accepted.
      // Passing the peer's session makes the new slot a non-originator.
      if (!nat().accept_incoming.load()) return;
      s = slot_at(p2p_session_start(c.sender_id, c.session, c.mode));
      if (!s) return;
    }
  }
  // Endpoints are refreshed for every accepted 1004, including a repeated request.
  copy_endpoints(*s, c);
}

void sessions_on_state(const uint8_t* data, size_t length) {
  SessionState st{};
  // Session 0 never names a slot.
  if (!parse_session_state(data, length, &st) || st.session == 0) return;
  if (Slot* s = find_active(st.session, nullptr, 0)) s->server_state.store(st.state);
}

void sessions_wake() {
  for (Slot& s : g_slots) {
    std::lock_guard<std::mutex> guard(s.mu);
    udp_wake(s.main_sock.load());
    udp_wake(s.relay_sock.load());
    s.xfer_changed.notify_all();
  }
}

// Joins each slot thread before taking its `mu`, so the thread can finish its pass. The calling
// slot thread is detached instead and its slot is left for it to clean up. Every other slot has
// its sockets closed, its fields reset and its buffers freed.
void sessions_stop() {
  const int own = current_slot_thread();
  for (Slot& s : g_slots) {
    if (s.thread.joinable()) {
      if (own == s.number) {
        s.detached.store(true);  // stopped from its own callback: it ends by itself
        note_detached_slot_thread();
        s.thread.detach();
      } else {
        s.thread.join();
      }
    }
    if (own == s.number) continue;
    std::lock_guard<std::mutex> guard(s.mu);
    for (std::atomic<SOCKET>* sock : {&s.main_sock, &s.relay_sock}) {
      const SOCKET old = sock->exchange(INVALID_SOCKET);
      if (old != INVALID_SOCKET) closesocket(old);
    }
    s.state.store(SlotState::kFree);
    reset_fields(s);
    s.send.reset();
    s.receive.reset();
  }
}

}  // namespace p2p

using namespace p2p;

// Returns the slot number, or 0 when the id is null, the service is not running, no slot is free,
// or a socket fails to open.
int p2p_session_start(const char* peer_id, uint32_t peer_session, int mode) {
  if (!peer_id || !nat().run.load()) return 0;
  Slot* s = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_table_lock);
    for (Slot& candidate : g_slots) {
      if (candidate.state.load() == SlotState::kFree) {
        // Marking the slot kStarting under the table lock keeps two starts from claiming it; the
        // remaining setup runs outside that lock.
        candidate.state.store(SlotState::kStarting);
        s = &candidate;
        break;
      }
    }
  }
  if (!s) return 0;
  std::lock_guard<std::mutex> guard(s->mu);
  reset_fields(*s);
  s->originator = peer_session == 0;
  copy_text(s->peer_id, sizeof s->peer_id, peer_id);
  s->peer_session.store(peer_session);
  s->mode = static_cast<uint8_t>(mode);
  {
    std::lock_guard<std::mutex> xfer(s->xfer_lock);
    s->stats = TransferStats{};
  }
  const SOCKET main_sock = open_session_socket();
  // Both sockets are required: the relay socket is opened only after the main one, and either
  // failure frees the slot again.
  const SOCKET relay_sock = main_sock == INVALID_SOCKET ? INVALID_SOCKET : open_session_socket();
  if (relay_sock == INVALID_SOCKET) {
    if (main_sock != INVALID_SOCKET) closesocket(main_sock);
    s->state.store(SlotState::kFree);
    return 0;
  }
  s->main_sock.store(main_sock);
  s->relay_sock.store(relay_sock);
  s->main_port = udp_local_port(main_sock);
  s->relay_port = udp_local_port(relay_sock);
  {
    std::lock_guard<std::mutex> table(g_table_lock);
    NatClient& c = nat();
    // The counter wraps past 0 because a session of 0 means "any" in find_active and "the bare
    // header" in a peer close.
    if (++c.session_counter == 0) c.session_counter = 1;
    s->own_session.store(c.session_counter);
  }
  // Only mode 0 gets transfer buffers. They are kept across reuses of the slot and only reset
  // here.
  if (mode == 0) {
    if (!s->send) s->send = std::make_unique<SendBuffer>();
    if (!s->receive) s->receive = std::make_unique<ChunkAssembler>();
    s->receive->reset();
    std::lock_guard<std::mutex> xfer(s->xfer_lock);
    s->send->reset();
  }
  // The generation is bumped before kActive, so call_unlocked and a waiting p2p_connect_peer
  // notice that the slot was reused.
  s->generation.fetch_add(1);
  s->state.store(SlotState::kActive);
  if (!s->thread.joinable()) s->thread = std::thread(slot_thread, s);
  return s->number;
}

// Returns -1 when not registered and -2 when no session could start. Otherwise it returns the
// number at once, or after connecting if waiting, and 0 if the slot closes or is reused, or the
// service stops, first.
int p2p_connect_peer(const char* peer_id, int wait) {
  if (!nat_registered()) return -1;
  const int number = p2p_session_start(peer_id, 0, 0);
  if (number == 0) return -2;
  if (!wait) return number;
  Slot* s = slot_at(number);
  const uint32_t generation = s->generation.load();
  while (nat().run.load() && s->state.load() == SlotState::kActive && s->generation.load() == generation) {
    if (s->connected.load()) return number;
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPollMs));
  }
  return 0;
}

int p2p_send_connect(int number) {
  Slot* s = slot_at(number);
  sockaddr_in server{};
  if (!s || !nat_current_server(&server)) return -1;
  Connect c{};
  c.session = s->own_session.load();
  copy_text(c.sender_id, sizeof c.sender_id, nat_own_id().c_str());
  copy_text(c.target_id, sizeof c.target_id, s->peer_id);
  copy_text(c.public_address, sizeof c.public_address, s->public_address);
  c.public_port = s->public_port;
  c.local_port = s->main_port;
  copy_text(c.local_addresses, sizeof c.local_addresses, own_address_list().c_str());
  // For a slot started by an incoming 1004, this carries the peer's session, making the message an
  // answer. An originator sends 0.
  c.answer_to = s->peer_session.load();
  {
    std::lock_guard<std::mutex> guard(s->peer_lock);
    copy_text(c.relay_address, sizeof c.relay_address, s->peer.relay_address);
    c.relay_port = s->peer.relay_port;
  }
  c.mode = s->mode;
  c.time = wall_seconds();
  c.version = kProtocolVersion;
  c.nat_type = static_cast<uint32_t>(nat().nat_type.load());
  copy_text(c.public_addresses, sizeof c.public_addresses, nat_public_list().c_str());
  uint8_t out[kConnectSize];
  encode_connect(out, c);
  return p2p_sendto(nat().sock.load(), out, sizeof out, server);
}

int p2p_send_ping(int number, SOCKET sock, const char* host, int port) {
  const int64_t now = wall_now_us();
  uint8_t out[12];
  // The time splits into whole seconds and the rest; for example, 5,250,000 µs gives 5 and 250000.
  encode_ping(out, static_cast<uint32_t>(now / 1000000), static_cast<uint32_t>(now % 1000000));
  // A valid slot number sends on the slot's main socket to the current server and ignores `sock`,
  // `host` and `port`.
  if (Slot* s = slot_at(number)) {
    sockaddr_in server{};
    if (!nat_current_server(&server)) return -1;
    ++s->ping_count;
    return p2p_sendto(s->main_sock.load(), out, sizeof out, server);
  }
  return p2p_sendto_host(sock, out, sizeof out, host, static_cast<uint16_t>(port));
}

int p2p_session_close(int number) {
  Slot* s = slot_at(number);
  if (!s) return -1;
  std::lock_guard<std::mutex> guard(s->mu);
  close_slot_locked(*s);
  // Returns 1 for any valid number, even if the slot was not active.
  return 1;
}

int p2p_peer_info(int number, p2p_peer_information* info) {
  Slot* s = slot_at(number);
  if (!s) return -1;
  // Returns 0 unless the slot is active and connected. A null `info` only asks that question.
  if (s->state.load() != SlotState::kActive || !s->connected.load()) return 0;
  if (!info) return 1;
  const sockaddr_in peer = unpack_endpoint(s->peer_endpoint.load());
  copy_text(info->peer_address, sizeof info->peer_address, address_text(peer).c_str());
  info->peer_port = ntohs(peer.sin_port);
  info->relay = s->relay_in_use.load() ? 1 : 0;
  {
    std::lock_guard<std::mutex> guard(s->xfer_lock);
    info->loss_ratio = s->stats.loss;
    info->rate = s->stats.rate;
  }
  {
    std::lock_guard<std::mutex> guard(s->peer_lock);
    info->peer_nat_type = s->peer.nat_type;
  }
  info->own_nat_type = nat().nat_type.load();
  return 1;
}

namespace p2p::test {
bool SlotFree(int number) {
  const Slot* s = slot_at(number);
  return s && s->state.load() == SlotState::kFree;
}

bool SlotPorts(int number, uint16_t* main_port, uint16_t* relay_port) {
  Slot* s = slot_at(number);
  // Checks the state before taking `mu`, then reads the ports under it.
  if (!s || s->state.load() != SlotState::kActive) return false;
  std::lock_guard<std::mutex> guard(s->mu);
  if (main_port) *main_port = s->main_port;
  if (relay_port) *relay_port = s->relay_port;
  return true;
}
}  // namespace p2p::test

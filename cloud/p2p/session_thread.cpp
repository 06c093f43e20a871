// A slot's thread: finds its public port, waits for the server's go, learns
// the peer's session number, punches (or goes through the relay), keeps the
// session alive and receives on its sockets.
#include <cstring>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/session.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
// The lock-free idle pause of a slot thread whose slot is not active.
constexpr int kIdleSleepMs = 20;
constexpr int kMaxPings = 5;
constexpr int kConnectResendMs = 500;
constexpr int kConnectWaitMs = 2000;
constexpr int kConnectCheckMs = 10;
constexpr int kMaxConnectRounds = 20;
constexpr int kPeerNumberRounds = 30;
constexpr int kPeerNumberRoundMs = 100;
constexpr int kReceiveMs = 200;
constexpr int kMaxPunches = 20;
constexpr int64_t kPunchGapUs = 500000;
constexpr int64_t kRelayProbeGapUs = 1000000;
constexpr int64_t kKeepaliveUs = 5000000;
constexpr int kMaxKeepaliveMisses = 3;
constexpr size_t kReceiveSize = 2048;

// The slot's number while inside slot_thread, and 0 on any other thread; current_slot_thread
// reports it.
thread_local int t_slot_thread = 0;
// Raised by note_detached_slot_thread and lowered by a slot thread's exit guard only when that
// slot's detached flag was still set. detached_slot_threads therefore counts detached threads that
// have not yet ended.
std::atomic<int> g_detached{0};

struct PassEnd {
  int close_reason = 0;  // reported once the pass has let go of the slot
};

// Close by this thread; reported unless `report` is false.
void fail(Slot& s, PassEnd& end, int reason, bool report) {
  // The caller holds the slot's lock here. With report false the slot still closes, but
  // close_reason stays 0, so the loop calls no closed callback.
  close_slot_locked(s);
  if (report) end.close_reason = reason;
}

bool still_same(const Slot& s, uint32_t generation) {
  // Any code that dropped the slot's lock must check this on relocking. The service may have
  // stopped, or the slot may have been closed or given a new generation, and then the pass must
  // leave the slot alone.
  return nat().run.load() && s.state.load() == SlotState::kActive && s.generation.load() == generation;
}

// Waits up to `wait_ms` (scaled) for datagrams on both sockets, without the
// slot's lock, and dispatches one from each readable socket.
bool receive(Slot& s, std::unique_lock<std::mutex>& lock, int wait_ms, PassEnd& end) {
  // The generation and both sockets are read while the lock is held, so the unlocked wait uses the
  // pair that belonged to this pass.
  const uint32_t generation = s.generation.load();
  const SOCKET sockets[2] = {s.main_sock.load(), s.relay_sock.load()};
  lock.unlock();
  // Bit 0 of the result is the main socket and bit 1 the relay socket. A result of 3 takes one
  // datagram from each socket.
  const int ready = udp_wait(sockets, 2, scaled_ms(wait_ms));
  lock.lock();
  // False tells the caller the slot is no longer this pass's to use. A time-out or a wait failure
  // still returns true.
  if (!still_same(s, generation)) return false;
  if (ready <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (!(ready & (1 << i))) continue;
    uint8_t buffer[kReceiveSize];
    sockaddr_in from{};
    const int n = udp_receive(sockets[i], buffer, sizeof buffer, &from);
    if (n <= 0) continue;
    // A dispatch that ends the slot stops the pass at once, and it may have written a close reason
    // through the pointer.
    if (!slot_dispatch(s, lock, buffer, static_cast<size_t>(n), from, sockets[i], &end.close_reason))
      return false;
  }
  return true;
}

// Step 2: the 1004 at once and every 500 ms until the server answers, for up
// to 2 seconds.
bool wait_for_server(Slot& s, std::unique_lock<std::mutex>& lock) {
  const uint32_t generation = s.generation.load();
  int64_t last_send = 0;
  // The deadline is 2000000 us ahead. Connect requests go out at about 0, 500, 1000 and 1500 ms,
  // with the server state checked every 10 ms.
  const int64_t end = tick_now_us() + kConnectWaitMs * 1000LL;
  lock.unlock();
  while (s.server_state.load() == 0 && tick_now_us() < end && still_same(s, generation)) {
    const int64_t now = tick_now_us();
    // Because of now < last_send, a tick value that went backwards forces a resend at once instead
    // of waiting for a gap that would never elapse.
    if (last_send == 0 || now - last_send >= kConnectResendMs * 1000LL || now < last_send) {
      last_send = now;
      // The lock is taken only around the send, and the slot is rechecked before sending, so the
      // long wait itself runs unlocked.
      lock.lock();
      if (still_same(s, generation)) p2p_send_connect(s.number);
      lock.unlock();
    }
    sleep_ms(kConnectCheckMs);
  }
  lock.lock();
  // Returns with the lock held either way. True only means the slot is unchanged, not that the
  // server answered.
  return still_same(s, generation);
}

bool nat_pair_cannot_punch(int own, int peer) {
  // True for the own/peer pairs (4,5), (5,4) and (5,5) only. For these pairs relay probing starts
  // after 2 punches instead of 5.
  return (own == 4 && peer == 5) || (own == 5 && (peer == 4 || peer == 5));
}

void relay_probe(Slot& s, const PeerEndpoints& peer) {
  // No probe is sent without a relay port, with an empty relay address, or with the loopback relay
  // address.
  if (!peer.relay_port || !peer.relay_address[0] || std::strcmp(peer.relay_address, "127.0.0.1") == 0)
    return;
  const int64_t now = tick_now_us();
  // At most one probe per second. If the tick value went back past the last probe, one probe goes
  // out at once.
  if (s.last_relay_probe_us && now - s.last_relay_probe_us < kRelayProbeGapUs && now >= s.last_relay_probe_us)
    return;
  s.last_relay_probe_us = now;
  RelayProbe p{};
  copy_text(p.own_id, sizeof p.own_id, nat_own_id().c_str());
  p.own_session = s.own_session.load();
  copy_text(p.peer_id, sizeof p.peer_id, s.peer_id);
  p.peer_session = s.peer_session.load();
  uint8_t out[kRelayProbeSize];
  encode_relay_probe(out, p);
  sockaddr_in relay{};
  if (make_address(peer.relay_address, peer.relay_port, &relay)) p2p_sendto(s.relay_sock.load(), out, sizeof out, relay);
}

void punch(Slot& s, const PeerEndpoints& peer) {
  const int64_t now = tick_now_us();
  // Punches are at least 500 ms apart, except when the tick value went backwards.
  if (s.last_punch_us && now - s.last_punch_us < kPunchGapUs && now >= s.last_punch_us) return;
  Punch p{};
  p.session = s.own_session.load();
  copy_text(p.id, sizeof p.id, nat_own_id().c_str());
  p.count = static_cast<uint32_t>(s.punch_count);
  uint8_t out[kPunchSize];
  encode_punch(out, kPunch, p);
  const SOCKET main_sock = s.main_sock.load();
  sockaddr_in to{};
  if (s.punch_count == 0) {
    std::string list = peer.local_addresses;
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      const std::string address = list.substr(start, comma - start);
      start = comma + 1;
      if (address.size() > 6 && make_address(address.c_str(), peer.local_port, &to))
        p2p_sendto(main_sock, out, sizeof out, to);
    }
  }
  // Public-address punches stop after 20. The counter keeps rising, so one_pass gives up once it
  // passes 20.
  if (s.punch_count < kMaxPunches) {
    uint16_t port = peer.public_port;
    // When our own NAT type is 3 or more, only the first public punch aims one port above the
    // peer's public port.
    if (s.punch_count == 0 && nat().nat_type.load() >= 3) port = static_cast<uint16_t>(port + 1);
    if (make_address(peer.public_address, port, &to)) p2p_sendto(main_sock, out, sizeof out, to);
  }
  // Once the relay is confirmed, every punch also goes through the relay socket to the peer's
  // relay endpoint.
  if (s.relay_confirmed && make_address(peer.relay_address, peer.relay_port, &to))
    p2p_sendto(s.relay_sock.load(), out, sizeof out, to);
  ++s.punch_count;
  s.last_punch_us = now;
}

void keep_alive(Slot& s, PassEnd& end) {
  const int64_t now = tick_now_us();
  if (now - s.last_keepalive_us < kKeepaliveUs && now >= s.last_keepalive_us) {
    // Within the 5-second interval nothing is sent. Once misses exceeds 3, the session closes with
    // a reported keepalive loss.
    if (s.misses > kMaxKeepaliveMisses) fail(s, end, P2P_CLOSE_KEEPALIVE_LOST, true);
    return;
  }
  s.last_keepalive_us = now;
  uint8_t out[kShortPeerSize];
  encode_short(out, kPeerKeepalive, ++s.keepalive_counter);
  p2p_sendto(slot_send_socket(s), out, sizeof out, unpack_endpoint(s.peer_endpoint.load()));
  // Each keepalive sent counts one miss in advance. This function never lowers the count.
  ++s.misses;
}

void one_pass(Slot& s, std::unique_lock<std::mutex>& lock, PassEnd& end) {
  // An originator's close is always reported; the answering side reports a
  // failure only while it has not heard of the peer's session.
  const bool report_failure = s.originator || s.peer_session.load() == 0;
  // Without a public port, each pass sends one ping and receives for 200 ms. After 5 pings the
  // slot closes as not connected.
  if (s.public_port == 0) {
    if (s.ping_count >= kMaxPings) return fail(s, end, P2P_CLOSE_NOT_CONNECTED, report_failure);
    p2p_send_ping(s.number, INVALID_SOCKET, nullptr, 0);
    receive(s, lock, kReceiveMs, end);
    return;
  }
  const int state = s.server_state.load();
  if (state == 0) {
    // False means the slot changed during the wait, so this pass does nothing more.
    if (!wait_for_server(s, lock)) return;
    // connect_rounds counts whole 2-second waits. After 20 waits with no answer the slot closes.
    if (++s.connect_rounds >= kMaxConnectRounds && s.server_state.load() == 0)
      return fail(s, end, P2P_CLOSE_NOT_CONNECTED, report_failure);
    receive(s, lock, kReceiveMs, end);
    return;
  }
  // A negative server state means the server refused the connection.
  if (state < 0) return fail(s, end, P2P_CLOSE_REFUSED, report_failure);
  if (s.peer_session.load() == 0) {
    // Up to 30 receives of 100 ms each, about 3 seconds, wait for the peer's session number.
    for (int round = 0; round < kPeerNumberRounds && s.peer_session.load() == 0; ++round)
      if (!receive(s, lock, kPeerNumberRoundMs, end)) return;
    if (s.peer_session.load() != 0) return;
    // Storing 0 sends the next pass back to waiting for the server, up to retry_limit times. After
    // that the close is always reported.
    if (s.retries < nat().retry_limit.load()) {
      s.server_state.store(0);
      ++s.retries;
    } else {
      fail(s, end, P2P_CLOSE_NOT_CONNECTED, true);
    }
    return;
  }
  if (!s.connected.load()) {
    // More than 20 punches without a connection close the slot. Only the originator reports this
    // close.
    if (s.punch_count > kMaxPunches) return fail(s, end, P2P_CLOSE_NOT_CONNECTED, s.originator);
    PeerEndpoints peer;
    {
      // The peer endpoints are copied under peer_lock, so the probe and the punch use one
      // snapshot.
      std::lock_guard<std::mutex> guard(s.peer_lock);
      peer = s.peer;
    }
    // Without a confirmed relay, probing starts after 5 punches. For a pair that
    // nat_pair_cannot_punch names, it starts after 2.
    if (!s.relay_confirmed &&
        (s.punch_count > 5 || (s.punch_count > 2 && nat_pair_cannot_punch(nat().nat_type.load(), peer.nat_type))))
      relay_probe(s, peer);
    punch(s, peer);
  }
  if (!receive(s, lock, kReceiveMs, end)) return;
  // Keepalives run only once connected, and only when the receive left the slot unchanged.
  if (s.connected.load()) keep_alive(s, end);
}

void close_sockets(Slot& s) {
  if (s.main_sock.load() == INVALID_SOCKET && s.relay_sock.load() == INVALID_SOCKET) return;
  std::lock_guard<std::mutex> guard(s.send_lock);  // no sender still holds them
  for (std::atomic<SOCKET>* sock : {&s.main_sock, &s.relay_sock}) {
    // exchange leaves INVALID_SOCKET behind. A later call, such as the exit guard after a closing
    // pass, therefore closes nothing twice.
    const SOCKET old = sock->exchange(INVALID_SOCKET);
    if (old != INVALID_SOCKET) closesocket(old);
  }
}
}  // namespace

int current_slot_thread() { return t_slot_thread; }

int detached_slot_threads() { return g_detached.load(); }
void note_detached_slot_thread() { g_detached.fetch_add(1); }

void slot_thread(Slot* s) {
  t_slot_thread = s->number;
  // On every way out of the loop, the guard closes the slot's sockets under mu. If the slot was
  // marked detached, it clears the mark and lowers the count once.
  struct AtEnd {
    Slot* s;
    ~AtEnd() {
      std::lock_guard<std::mutex> lock(s->mu);
      close_sockets(*s);
      if (s->detached.exchange(false)) g_detached.fetch_sub(1);
    }
  } at_end{s};
  while (nat().run.load()) {
    PassEnd end;
    {
      std::unique_lock<std::mutex> lock(s->mu);
      const SlotState state = s->state.load();
      if (state != SlotState::kActive) {
        // A closing slot is finished here: its sockets are closed and it is marked free. Any other
        // inactive state just idles.
        if (state == SlotState::kClosing) {
          close_sockets(*s);
          s->state.store(SlotState::kFree);
        }
        lock.unlock();
        sleep_ms(kIdleSleepMs);
        continue;
      }
      one_pass(*s, lock, end);
    }
    const p2p_session_callbacks& callbacks = nat().callbacks;
    // Runs outside the slot's lock. A zero reason or a missing callback reports nothing.
    if (end.close_reason && callbacks.closed) callbacks.closed(s->number, end.close_reason);
  }
}

}  // namespace p2p

// Datagrams on a slot's sockets. Before the session connects, a keepalive or
// session message counts only from a host the server's 1004 named or from a
// sender of a valid punch; once connected, only from the peer address in use
// or the relay.
#include <cstring>
#include <functional>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/session.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
// Bounds `punched_by`: once eight senders are kept, a new punch sender is not remembered and is
// trusted before connecting only if the server's 1004 named its address.
constexpr size_t kMaxPunchSenders = 8;

// True only when the relay endpoint from the 1004 converts with make_address and equals the sender
// in both address and port.
bool is_relay(const Slot& s, const PeerEndpoints& peer, const sockaddr_in& from) {
  sockaddr_in relay{};
  return make_address(peer.relay_address, peer.relay_port, &relay) && same_endpoint(relay, from);
}

bool named_by_server(const PeerEndpoints& peer, const sockaddr_in& from) {
  const std::string address = address_text(from);
  if (address == peer.public_address) return true;
  const std::string list = "," + std::string(peer.local_addresses) + ",";
  return list.find("," + address + ",") != std::string::npos;
}

bool sent_valid_punch(const Slot& s, const sockaddr_in& from) {
  for (const sockaddr_in& a : s.punched_by)
    if (same_endpoint(a, from)) return true;
  return false;
}

// Copies the endpoints under `peer_lock` and compares without holding it. The `const_cast` is
// needed because locking changes the mutex. The relay passes in both phases.
bool trusted(const Slot& s, const sockaddr_in& from) {
  PeerEndpoints peer;
  {
    std::lock_guard<std::mutex> guard(const_cast<Slot&>(s).peer_lock);
    peer = s.peer;
  }
  if (is_relay(s, peer, from)) return true;
  if (s.connected.load()) return same_endpoint(unpack_endpoint(s.peer_endpoint.load()), from);
  return named_by_server(peer, from) || sent_valid_punch(s, from);
}

// Skips a sender already listed. Once the list is full, it is left unchanged.
void remember_punch(Slot& s, const sockaddr_in& from) {
  if (sent_valid_punch(s, from) || s.punched_by.size() >= kMaxPunchSenders) return;
  s.punched_by.push_back(from);
}

// A datagram shorter than 8 bytes is the bare header and ends the session. Otherwise, the u32 at
// offset 4 names the session to close.
bool closes_this_session(const Slot& s, const uint8_t* data, size_t length) {
  if (length < 8) return true;
  const uint32_t named = get_u32(data + 4);
  return named == 0 || named == s.peer_session.load();
}

// Notes the generation before unlocking. If the callback closes the slot and a new start reuses it
// (generation 5 becomes 6), this returns false after relocking, so the caller stops using the
// slot.
bool call_unlocked(Slot& s, std::unique_lock<std::mutex>& lock, const std::function<void()>& call) {
  const uint32_t generation = s.generation.load();
  lock.unlock();
  call();
  lock.lock();
  return s.state.load() == SlotState::kActive && s.generation.load() == generation;
}

// Connects the session with the sender; false when the slot went away.
bool connect(Slot& s, std::unique_lock<std::mutex>& lock, const sockaddr_in& from, SOCKET on) {
  s.connected.store(true);
  // Records which socket the connecting datagram came in on, so slot_send_socket sends the same
  // way.
  s.relay_in_use.store(on == s.relay_sock.load());
  s.misses = 0;
  s.peer_endpoint.store(pack_endpoint(from));
  const p2p_session_callbacks& callbacks = nat().callbacks;
  if (s.mode == 1 && !s.originator) {
    // Hand-off: the socket leaves the slot, which closes without it.
    std::atomic<SOCKET>& sock = on == s.relay_sock.load() ? s.relay_sock : s.main_sock;
    // The exchange takes the socket out of the slot, so the close below and later cleanup leave it
    // open for the receiver.
    const SOCKET given = sock.exchange(INVALID_SOCKET);
    s.connected.store(false);
    close_slot_locked(s);
    const std::string address = address_text(from);
    const int port = ntohs(from.sin_port);
    if (callbacks.socket_handoff) call_unlocked(s, lock, [&] { callbacks.socket_handoff(given, address.c_str(), port); });
    else closesocket(given);
    return false;
  }
  uint8_t out[kShortPeerSize];
  // Answers at once with a keepalive. A peer running this code connects on a trusted keepalive
  // (see `kPeerKeepalive` in slot_dispatch).
  p2p_sendto(on, out, encode_short(out, kPeerKeepalive, ++s.keepalive_counter), from);
  s.last_keepalive_us = tick_now_us();
  const int number = s.number;
  if (callbacks.connected) return call_unlocked(s, lock, [&] { callbacks.connected(number); });
  return true;
}

bool on_punch(Slot& s, std::unique_lock<std::mutex>& lock, const uint8_t* data, size_t length,
              const sockaddr_in& from, SOCKET on, int command) {
  Punch p{};
  if (!parse_punch(data, length, &p) || std::strncmp(p.id, s.peer_id, kIdField) != 0) return true;
  const uint32_t known = s.peer_session.load();
  if (command == kPunch) {
    // A punch naming another session of the same peer is ignored, but the slot stays.
    if (known != 0 && known != p.session) return true;
    if (known == 0) s.peer_session.store(p.session);
    // Remembering the sender lets its later keepalives pass `trusted` before the session connects.
    remember_punch(s, from);
    Punch answer = p;
    answer.session = s.own_session.load();
    copy_text(answer.id, sizeof answer.id, nat_own_id().c_str());
    uint8_t out[kPunchSize];
    p2p_sendto(on, out, encode_punch(out, kPunchAnswer, answer), from);
    return true;
  }
  // An answer connects only once, and only for the peer session this slot has learned.
  if (s.connected.load() || known != p.session) return true;
  remember_punch(s, from);
  return connect(s, lock, from, on);
}
}  // namespace

// Returns false only when the slot was closed: by a peer close, by a hand-off, or during a
// callback. Ping answers, punches and relay confirmations are handled before the trust check
// because they come from the server or from hosts not yet trusted.
bool slot_dispatch(Slot& s, std::unique_lock<std::mutex>& lock, uint8_t* data, size_t length,
                   const sockaddr_in& from, SOCKET on, int* close_reason) {
  const int command = datagram_command(data, length);
  if (command < 0) return true;
  const p2p_session_callbacks& callbacks = nat().callbacks;
  const int number = s.number;
  switch (command) {
    case kPingAnswer: {
      sockaddr_in server{};
      PingAnswer a{};
      // Only the current server's answer on the main socket counts. It sets the public address and
      // port that p2p_send_connect reports.
      if (on != s.main_sock.load() || !nat_current_server(&server) || !same_endpoint(server, from)) return true;
      if (parse_ping_answer(data, length, &a)) {
        copy_text(s.public_address, sizeof s.public_address, a.address);
        s.public_port = a.port;
      }
      return true;
    }
    case kPunch:
    case kPunchAnswer:
      return on_punch(s, lock, data, length, from, on, command);
    case kRelayConfirm: {
      PeerEndpoints peer;
      {
        std::lock_guard<std::mutex> guard(s.peer_lock);
        peer = s.peer;
      }
      if (on == s.relay_sock.load() && is_relay(s, peer, from)) s.relay_confirmed = true;
      return true;
    }
    default:
      break;
  }
  if (!trusted(s, from)) return true;
  switch (command) {
    case kPeerKeepalive:
      s.misses = 0;
      if (!s.connected.load()) return connect(s, lock, from, on);
      // Each trusted keepalive moves the peer endpoint and the relay flag to where it arrived, so
      // sends follow the peer's latest path.
      s.relay_in_use.store(on == s.relay_sock.load());
      s.peer_endpoint.store(pack_endpoint(from));
      return true;
    case kPeerDatagram: {
      PeerDatagram d{};
      if (!s.connected.load() || !parse_peer_datagram(data, length, &d)) return true;
      s.misses = 0;
      if (d.stream == 0 && callbacks.stream0_data)
        return call_unlocked(s, lock, [&] { callbacks.stream0_data(number, d.data, d.length); });
      if (d.stream != 0 && callbacks.datagram)
        return call_unlocked(s, lock, [&] { callbacks.datagram(number, d.stream, d.data, d.length); });
      return true;
    }
    case kPeerClose:
      // A close names the session it ends (0 when the peer sends the bare
      // header); one for another session of the peer must not end this one.
      if (!closes_this_session(s, data, length)) return true;
      close_slot_locked(s);
      *close_reason = P2P_CLOSE_BY_PEER;
      return false;
    case kChunk:
      if (!s.connected.load()) return true;
      return slot_on_chunk(s, lock, data, length, from, on);
    case kChunkBitmap:
      if (s.connected.load()) slot_on_bitmap(s, data, length);
      return true;
    case kPeerRequest: {
      int result = 1;
      if (callbacks.request) {
        // The body is everything after the 4-byte header. With no request callback, the answer
        // carries 1. If the slot closes during the callback, no answer is sent.
        const uint8_t* body = data + 4;
        const int body_length = static_cast<int>(length - 4);
        if (!call_unlocked(s, lock, [&] { result = callbacks.request(number, body, body_length); })) return false;
      }
      uint8_t out[8];
      p2p_sendto(on, out, encode_peer_answer(out, static_cast<uint32_t>(result)), from);
      return true;
    }
    case kPeerAnswer: {
      uint32_t result = 0;
      if (parse_peer_answer(data, length, &result) && callbacks.answer)
        return call_unlocked(s, lock, [&] { callbacks.answer(number, static_cast<int>(result)); });
      return true;
    }
    default:
      return true;
  }
}

}  // namespace p2p

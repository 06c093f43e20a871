// Mappings: local TCP listeners (127.0.0.1 only) bound to a peer id and,
// optionally, a fixed target on the peer's side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/forward_state.h"
#include "cloud/p2p/p2p.h"
#include "cloud/p2p/p2p_test.h"
#include "cloud/p2p/p2pnat.h"
#include "cloud/p2p/rand15.h"
#include "cloud/p2p/wire.h"

using namespace p2p;

namespace {
constexpr int kBacklog = 5;
constexpr int kPortTries = 100;
constexpr int kLowPort = 2000;
constexpr int kHighPort = 65535;

// Returns an open, listening socket or INVALID_SOCKET; a socket that fails bind or listen is
// closed here.
SOCKET listen_on(int port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return INVALID_SOCKET;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // only users of this host connect
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, kBacklog) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Callers hold listener_lock while searching.
std::shared_ptr<p2p_listener> find_port(ForwardService& f, int port) {
  for (const auto& l : f.listeners)
    if (l->port == port) return l;
  return nullptr;
}
}  // namespace

int p2p_open_mapping(const char* peer_id, const char* target_host, int target_port, int local_port) {
  ForwardService& f = forward();
  // A local port of 0 asks for a random one.
  if (local_port < 0 || local_port > 0xFFFF || target_port < 0 || target_port > 0xFFFF) return -1;
  if (local_port > 0) {
    std::lock_guard<std::mutex> guard(f.listener_lock);
    // A mapping already on this port returns 0, not the port, and its peer and target stay
    // unchanged.
    if (find_port(f, local_port)) return 0;
  }
  SOCKET s = INVALID_SOCKET;
  int port = local_port;
  if (local_port > 0) {
    s = listen_on(local_port);
  } else {
    rand15_seed_from_time();
    // Example: draws 1 and 2 give 32770, which modulo 63536 plus 2000 is port 34770; the range is
    // 2000..65535.
    for (int i = 0; i < kPortTries && s == INVALID_SOCKET; ++i) {
      // Two 15-bit draws cover the whole range.
      port = kLowPort + (rand15() * 32768 + rand15()) % (kHighPort - kLowPort + 1);
      s = listen_on(port);
      // A busy port costs a short pause before the next draw, up to 100 tries.
      if (s == INVALID_SOCKET) sleep_ms(1);
    }
  }
  if (s == INVALID_SOCKET) return -1;
  // Non-blocking, so accepting on it never stalls the thread that polls it.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  auto l = std::make_shared<p2p_listener>();
  l->sock = s;
  l->port = static_cast<uint16_t>(port);
  // Null peer id or target becomes empty text rather than failing the call.
  copy_text(l->peer_id, sizeof l->peer_id, peer_id ? peer_id : "");
  copy_text(l->target_host, sizeof l->target_host, target_host ? target_host : "");
  l->target_port = static_cast<uint16_t>(target_port);
  {
    std::lock_guard<std::mutex> guard(f.listener_lock);
    if (find_port(f, port)) return 0;  // cannot happen while we listen on it; kept for clarity
    // Newest mappings go first in the list.
    f.listeners.push_front(std::move(l));
  }
  wake_for_work(f);  // the threads idle while no mapping exists
  return port;
}

// Returns -1 for an unknown port, 0 while no session is open or the peer's details are
// unavailable, and 1 after filling info.
int p2p_mapping_state(int local_port, p2p_mapping_info* info) {
  ForwardService& f = forward();
  int slot;
  {
    std::lock_guard<std::mutex> guard(f.listener_lock);
    auto l = find_port(f, local_port);
    if (!l) return -1;
    // The slot is read under the lock, but the peer query runs outside it.
    slot = l->slot.load();
  }
  if (slot <= 0) return 0;
  p2p_peer_information peer{};
  if (p2p_peer_info(slot, &peer) != 1) return 0;
  if (info) {
    // Zeroing info first leaves no stale bytes in fields this copy does not set.
    std::memset(info, 0, sizeof *info);
    copy_text(info->peer_address, sizeof info->peer_address, peer.peer_address);
    info->peer_port = peer.peer_port;
    info->relay = peer.relay;
    info->loss_ratio = peer.loss_ratio;
    info->rate = peer.rate;
    info->peer_nat_type = peer.peer_nat_type - 1;
    info->own_nat_type = peer.own_nat_type - 1;
  }
  return 1;
}

void p2p_close_mapping(int local_port) {
  ForwardService& f = forward();
  std::shared_ptr<p2p_listener> l;
  {
    std::lock_guard<std::mutex> guard(f.listener_lock);
    l = find_port(f, local_port);
    if (!l) return;
    // Taken off the list first, so the housekeeping thread no longer picks it for a new session.
    f.listeners.remove(l);
  }
  // A session opened concurrently sees this flag and closes itself in open_sessions.
  l->removed.store(true);
  // Stops listening now; the descriptor itself closes with the last reference
  // (the tunnel thread may hold one for its current round).
  shutdown(l->sock, SHUT_RD);
  // Exchanging to 0 lets only one of this call and open_sessions close the session.
  const int slot = l->slot.exchange(0);
  if (slot > 0) {
    {
      std::lock_guard<std::mutex> guard(f.conn_lock);
      // Connections of this session end as if the peer ended them: an open one writes out what it
      // holds, a closed one goes.
      for (const auto& c : f.conns)
        if (c->slot == slot) end_by_peer(c->state);
    }
    p2p_session_close(slot);
  }
}

namespace p2p::test {
int MappingCount() {
  ForwardService& f = forward();
  std::lock_guard<std::mutex> guard(f.listener_lock);
  return static_cast<int>(f.listeners.size());
}
}  // namespace p2p::test

// The tunnel thread's time limits on its connections: local clients that
// never send their SOCKS request, half-closed connections that carry
// nothing, and clients whose full queue holds up their session.
//
// A message the queue refuses holds the session's one ordered stream: the
// peer sends it again and again, and nothing behind it, for any connection
// of the session, arrives meanwhile. A client that reads nothing at all is
// closed 10 s after its queue first refused; one that reads, however slowly,
// is kept while it is alone, and closed once its refusals have held up for
// 10 s in all a connection of the same session that waits for the peer (its
// open or its latest message sent, nothing from the peer since).
#include <map>

#include "cloud/p2p/forward_tunnel.h"

namespace p2p {

namespace {
constexpr int64_t kReadCheckUs = 100000;
constexpr int64_t kUsPerS = 1000000;

bool has_socket(const p2p_conn& c) { return c.sock != INVALID_SOCKET; }

// A local client that never completes its SOCKS request would hold its place
// in the mapping's limit for ever; the peer has not heard of it yet, so it is
// only closed here.
void close_if_no_request(p2p_conn& c, int64_t now_us) {
  if (c.state.load() != ConnState::kRequest || now_us - c.created_us < kIdleTimeoutS * kUsPerS) return;
  close_socket(c);
  c.state.store(ConnState::kClosed);
}

// A client that ended its sending waits for the peer's answer; once the
// connection has carried nothing for the idle time, it ends, and at once
// when the client has closed its socket (nobody is left to read the answer;
// asked every 100 ms). Peer bytes still queued then are not delivered: the
// client sees its connection reset rather than a clean end.
void end_if_half_closed_idle(ForwardService& f, ClientReadGauge& gauge, const std::shared_ptr<p2p_conn>& c,
                             int64_t now_us) {
  if (c->state.load() != ConnState::kHalfClosed) return;
  ReaderWatch& w = c->watch;
  bool closed = false;
  if (now_us - w.closed_checked_us >= kReadCheckUs) {
    w.closed_checked_us = now_us;
    closed = gauge.client_closed(c->sock);
  }
  if (!closed && now_us - w.last_written_us < kIdleTimeoutS * kUsPerS) return;
  if (!c->queue->empty()) abort_socket(*c);
  end_locally(f, c);
}

// While its queue refuses the peer's data, a connection's stalled clock
// restarts whenever its local client has read more since the last look (a
// look every 100 ms: each asks the kernel twice).
void note_reads(ClientReadGauge& gauge, p2p_conn& c, int64_t now_us) {
  ReaderWatch& w = c.watch;
  int64_t since = c.refused_since_us.load();
  if (since == kNotRefused) {
    w.read_mark = -1;
    return;
  }
  if (w.read_mark >= 0 && now_us - w.read_checked_us < kReadCheckUs) return;
  w.read_checked_us = now_us;
  const int64_t read = gauge.bytes_read_by_client(c.sock, w.written);
  if (read < 0) return;
  if (w.read_mark >= 0 && read > w.read_mark) c.refused_since_us.compare_exchange_strong(since, kNotRefused);
  if (read > w.read_mark) w.read_mark = read;
}

// A client that reads nothing while its full queue refuses the peer's data.
bool never_reads(const p2p_conn& c, int64_t now_us) {
  const int64_t since = c.refused_since_us.load();
  return since != kNotRefused && now_us - since >= kStalledReaderTimeoutS * kUsPerS;
}

// Whether the connection waits for the peer: its open or a message went out
// and the peer has sent it nothing since.
bool awaits_peer(p2p_conn& c) {
  if (c.watch.awaiting_from < 0) return false;
  if (static_cast<int64_t>(c.delivered.load()) != c.watch.awaiting_from || !takes_peer_data(c.state.load())) {
    c.watch.awaiting_from = -1;
    return false;
  }
  return true;
}

// How long the connection's refusals have held up another connection of its
// session that waits: counted while the peer's latest message for it is
// refused and another waits, kept while it is taken, restarted once nobody
// waits.
bool holds_up_others(p2p_conn& c, size_t waiting_in_session, bool self_waiting, int64_t elapsed_us) {
  const bool others_wait = waiting_in_session > (self_waiting ? 1u : 0u);
  if (!others_wait) {
    c.watch.held_us = 0;
    return false;
  }
  if (c.refusing.load() && takes_peer_data(c.state.load())) c.watch.held_us += elapsed_us;
  return c.watch.held_us >= kStalledReaderTimeoutS * kUsPerS;
}
}  // namespace

void watch_connections(ForwardService& f, ClientReadGauge& gauge,
                       const std::vector<std::shared_ptr<p2p_conn>>& conns, int64_t now_us, int64_t elapsed_us) {
  std::map<int, size_t> waiting;  // by session slot
  std::vector<char> self_waiting(conns.size(), 0);
  for (size_t i = 0; i < conns.size(); ++i) {
    if (!awaits_peer(*conns[i])) continue;
    self_waiting[i] = 1;
    ++waiting[conns[i]->slot];
  }
  for (size_t i = 0; i < conns.size(); ++i) {
    const std::shared_ptr<p2p_conn>& c = conns[i];
    if (!has_socket(*c)) continue;
    close_if_no_request(*c, now_us);
    end_if_half_closed_idle(f, gauge, c, now_us);
    if (!has_socket(*c)) continue;
    note_reads(gauge, *c, now_us);
    const auto in_session = waiting.find(c->slot);
    const size_t waiting_in_session = in_session == waiting.end() ? 0 : in_session->second;
    if (never_reads(*c, now_us) || holds_up_others(*c, waiting_in_session, self_waiting[i] != 0, elapsed_us))
      drop_stalled(f, *c);
  }
}

}  // namespace p2p

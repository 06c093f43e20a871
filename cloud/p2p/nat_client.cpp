// The NAT-server client: start, stop, state and the UDP thread's loop.
#include "cloud/p2p/nat_client.h"

#include <cstring>
#include <mutex>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/rand15.h"
#include "cloud/p2p/session.h"
#include "platform/win32/time.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"
#include "platform/win32/never_destroyed.h"
#include "platform/settings/zronvif_settings.h"

namespace p2p {

namespace {
// A failed first resolve is retried every 2 s; once resolved, the server is resolved again only
// after 10 unanswered keepalives and at least 60 s since the last try.
constexpr int64_t kResolveRetryMs = 2000;
constexpr int64_t kReResolveS = 60;
constexpr int kReResolveMisses = 10;
constexpr int64_t kListRequestGapUs = 2000000;  // an empty list answered at once must not spin
constexpr int64_t kRegisterAttemptGapS = 10;
constexpr int kReceiveWaitMs = 2000;
constexpr size_t kReceiveSize = 2048;
constexpr int kDetachedWaitMs = 5000;

// Kept at exit while its thread runs (a process exiting without the service's
// stop): destroying it would end the process.
DestroyedUnlessInUse<NatClient> g_client_storage;
// Every function below reaches the client through this reference; nat() hands it to the other
// files.
NatClient& g_client = *g_client_storage;
// Taken only by start and stop, so two of them never interleave; readers of the state do not take
// it.
std::mutex lifecycle_lock;

// Sleeps in short steps so that a stop is not held up.
void sleep_while_running(int64_t ms) {
  // The deadline is in microseconds and each nap lasts at most 100 ms, so for ms = 2000 a stop is
  // seen within 100 ms rather than 2 s.
  const int64_t end = tick_now_us() + ms * 1000;
  while (g_client.run.load() && tick_now_us() < end) sleep_ms(ms < 100 ? ms : 100);
}

// Only a successful lookup overwrites server_address and sets resolved; after a failure the
// previous address stays in use.
bool resolve_server(NatClient& c) {
  in_addr address{};
  if (!resolve_ipv4(c.host, &address)) return false;
  c.server_address = make_address(address, static_cast<uint16_t>(c.port));
  c.resolved.store(true);
  return true;
}

// Returns every field to its starting value so that a restart carries nothing over; run and thread
// are left alone. The texts are cleared under info_lock, the lock their readers take.
void reset_state(NatClient& c) {
  c.sock.store(INVALID_SOCKET);
  c.local_port = 0;
  c.host[0] = '\0';
  c.port = 0;
  c.resolved.store(false);
  c.server_address = {};
  c.last_resolve_s = 0;
  c.login_refused.store(0);
  {
    std::lock_guard<std::mutex> guard(c.info_lock);
    c.access_key[0] = '\0';
    c.own_id.clear();
    c.public_list.clear();
    c.current = {};
    c.have_current = false;
  }
  c.table.clear();
  c.list_time_s = 0;
  c.last_list_request_us = 0;
  c.report_address = {};
  c.have_report_address = false;
  c.nat_type.store(0);
  c.answers.store(0);
  c.keepalive_interval.store(30);
  c.last_ack_s.store(0);
  c.misses.store(0);
  c.last_keepalive_send_s = 0;
  c.keepalive_flag.store(1);
  c.register_interval = 0;
  c.last_register_s = 0;
  c.last_register_attempt_s = 0;
  c.report_interval = 0;
  c.last_report_s = 0;
  c.accept_incoming.store(1);
  c.session_counter = 0;
  c.callbacks = {};
  c.retry_limit.store(5);
}

// With now = 130, since = 100 and interval = 30 it is due. With now = 50 and since = 70 it is also
// due, so a clock stepping back fires at once instead of stalling the timer.
bool elapsed(int64_t now, int64_t since, int64_t interval) {
  return now - since >= interval || now < since;  // or the clock went back
}

// Nothing is sent until a ping answer has chosen a current server.
void send_to_current(const uint8_t* data, size_t length) {
  sockaddr_in current{};
  if (nat_current_server(&current)) p2p_sendto(g_client.sock.load(), data, length, current);
}

// last_resolve_s moves even when the lookup fails, so failed tries come 60 s apart. On success the
// table, NAT type, answer count and public list are dropped, so udp_thread starts over by asking
// for the list.
void maybe_re_resolve(NatClient& c) {
  const int64_t now = tick_now_s();
  if (c.misses.load() < kReResolveMisses || !elapsed(now, c.last_resolve_s, kReResolveS)) return;
  c.last_resolve_s = now;
  if (!resolve_server(c)) return;
  c.table.clear();
  c.nat_type.store(0);
  c.answers.store(0);
  std::lock_guard<std::mutex> guard(c.info_lock);
  c.public_list.clear();
}

// The first request (last 0) always goes out. Later ones need 2 s since the previous request,
// unless the clock went back.
void request_list(NatClient& c) {
  const int64_t now = tick_now_us();
  if (c.last_list_request_us != 0 && now - c.last_list_request_us < kListRequestGapUs &&
      now >= c.last_list_request_us)
    return;
  c.last_list_request_us = now;
  uint8_t out[kListRequestSize];
  p2p_sendto(c.sock.load(), out, encode_list_request(out, wall_seconds()), c.server_address);
}

void send_register(NatClient& c, const std::string& id) {
  uint8_t out[160];
  // The modulo yields 0..0xFFFFFE, and the added 1 keeps the value in 1..0xFFFFFF, never zero.
  const auto random = static_cast<uint32_t>(1 + (static_cast<uint32_t>(rand15()) << 9 ^ rand15()) % 0xFFFFFF);
  const size_t n = encode_register(out, sizeof out, wall_seconds(), random, id.c_str());
  if (n) send_to_current(out, n);
}

// The report server is looked up from the setting on each report; if that fails nothing is sent,
// and the next try waits a full report_interval because the caller already moved last_report_s.
// The address is kept so that nat_dispatch accepts its answer.
void send_report(NatClient& c, const std::string& id) {
  const std::string host = zr_setting("P2P_REPORT_SERVER");
  in_addr address{};
  if (!resolve_ipv4(host.c_str(), &address)) return;
  c.report_address = make_address(address, kReportServerPort);
  c.have_report_address = true;
  sockaddr_in current{};
  nat_current_server(&current);
  uint8_t out[600];
  const size_t n = encode_report(out, sizeof out, wall_seconds(), static_cast<uint32_t>(rand15()), id.c_str(),
                                 c.host, address_text(current).c_str(), ntohs(current.sin_port));
  if (n) p2p_sendto(c.sock.load(), out, n, c.report_address);
}

// With an access key a login goes out instead of a keepalive, and after a refusal nothing is sent
// until a restart clears login_refused. The key is copied under info_lock because
// p2p_set_access_key can change it from another thread.
void send_keepalive(NatClient& c, const std::string& id) {
  uint8_t out[160];
  size_t n;
  char key[kAccessKeyField];
  {
    std::lock_guard<std::mutex> guard(c.info_lock);
    copy_text(key, sizeof key, c.access_key);
  }
  if (key[0]) {
    if (c.login_refused.load()) return;
    n = encode_login(out, sizeof out, wall_seconds(), static_cast<uint32_t>(rand15()),
                     static_cast<uint32_t>(rand15()), key, id.c_str());
  } else {
    n = encode_keepalive(out, sizeof out, wall_seconds(), static_cast<uint32_t>(c.nat_type.load()), id.c_str());
  }
  if (n) send_to_current(out, n);
}

// Register, report or keepalive, whichever is due.
void keep_registration(NatClient& c) {
  const std::string id = nat_own_id();
  if (id.empty()) return;
  const int64_t now = tick_now_s();
  if (c.register_interval > 0 &&
      (c.last_register_s == 0 || elapsed(now, c.last_register_s, c.register_interval))) {
    if (c.last_register_attempt_s == 0 || elapsed(now, c.last_register_attempt_s, kRegisterAttemptGapS)) {
      c.last_register_attempt_s = now;
      send_register(c, id);
    }
  } else if (c.report_interval > 0 &&
             (c.last_report_s == 0 || elapsed(now, c.last_report_s, c.report_interval))) {
    c.last_report_s = now;
    send_report(c, id);
  } else if (c.keepalive_flag.load() > 0 && elapsed(now, c.last_ack_s.load(), c.keepalive_interval.load())) {
    if (c.last_keepalive_send_s == 0 || elapsed(now, c.last_keepalive_send_s, 5 + c.misses.load())) {
      c.last_keepalive_send_s = now;
      c.misses.fetch_add(1);
      send_keepalive(c, id);
    }
  }
}

// Handles at most one datagram per pass and waits up to the scaled 2 s, which also paces the loop
// in udp_thread. A stop wakes the wait through udp_wake, and the run check then skips the read.
void receive_one(NatClient& c) {
  const SOCKET s = c.sock.load();
  if (udp_wait(&s, 1, scaled_ms(kReceiveWaitMs)) <= 0 || !c.run.load()) return;
  uint8_t buffer[kReceiveSize];
  sockaddr_in from{};
  const int n = udp_receive(s, buffer, sizeof buffer, &from);
  if (n > 0) nat_dispatch(buffer, static_cast<size_t>(n), from);
}

// After the first resolve, each pass does one step of a small state machine. With no table it asks
// for the list. With one server answering and fewer than two entries the NAT type becomes -1. With
// two or more answers it probes, and nat_probe always leaves a non-zero type, so this runs once
// per table. Otherwise it keeps the registration. Two or more entries with only one answer wait
// for another answer.
void udp_thread() {
  NatClient& c = g_client;
  while (c.run.load() && !resolve_server(c)) sleep_while_running(kResolveRetryMs);
  // Starts the 60 s spacing that maybe_re_resolve needs before a second lookup.
  c.last_resolve_s = tick_now_s();
  while (c.run.load()) {
    maybe_re_resolve(c);
    if (c.table.empty()) {
      request_list(c);
    } else if (c.nat_type.load() == 0 && c.table.size() < 2 && c.answers.load() >= 1) {
      c.nat_type.store(-1);  // a single server cannot tell the NAT's kind
    } else if (c.nat_type.load() == 0 && c.answers.load() >= 2) {
      nat_probe();
    } else {
      keep_registration(c);
    }
    receive_one(c);
  }
}
}  // namespace

NatClient& nat() { return g_client; }

std::string nat_own_id() {
  std::lock_guard<std::mutex> guard(g_client.info_lock);
  return g_client.own_id;
}

std::string nat_public_list() {
  std::lock_guard<std::mutex> guard(g_client.info_lock);
  return g_client.public_list;
}

// Returns false until the first ping answer has set have_current.
bool nat_current_server(sockaddr_in* out) {
  std::lock_guard<std::mutex> guard(g_client.info_lock);
  if (!g_client.have_current) return false;
  *out = g_client.current;
  return true;
}

// Unlike p2p_server_state, this ignores keepalive_flag and login_refused.
bool nat_registered() {
  return g_client.sock.load() != INVALID_SOCKET && g_client.last_ack_s.load() != 0 &&
         g_client.misses.load() <= 3;
}

// Wall time split in two: 5,250,000 µs goes out as 5 and 250000, which on_ping_answer joins again
// to measure the round trip.
void nat_ping(const sockaddr_in& to, SOCKET s) {
  const int64_t now = wall_now_us();
  uint8_t out[12];
  encode_ping(out, static_cast<uint32_t>(now / 1000000), static_cast<uint32_t>(now % 1000000));
  p2p_sendto(s, out, sizeof out, to);
}

}  // namespace p2p

using namespace p2p;

// Refuses while running or while an old thread is still unjoined. Detached slot threads get up to
// 5000 one-millisecond naps to end. The order matters: state is reset, the configuration and
// socket are set, and run is set to 1 before the thread starts, because udp_thread leaves at once
// when run is 0. Given an own id, registering is due at once because last_register_s is 0. Without
// local_port, udp_open_random picks the port.
int p2p_udp_start(const char* server_host, int server_port, const char* own_id, int local_port,
                  const p2p_session_callbacks* callbacks) {
  std::lock_guard<std::mutex> guard(lifecycle_lock);
  NatClient& c = g_client;
  if (c.run.load() || c.thread.joinable()) return 0;
  // A stop made from a session callback left that session's thread to end by itself.
  for (int waited = 0; detached_slot_threads() > 0 && waited < kDetachedWaitMs; ++waited) Sleep(1);
  if (detached_slot_threads() > 0) return 0;
  reset_state(c);
  copy_text(c.host, sizeof c.host, server_host);
  c.port = server_port;
  rand15_seed_from_time();
  if (own_id && *own_id) {
    {
      std::lock_guard<std::mutex> info(c.info_lock);
      c.own_id.assign(own_id, strnlen(own_id, kIdField - 1));
    }
    c.register_interval = 3600;
    c.keepalive_flag.store(-1);  // waits for the server's register answer
    c.report_interval = 3600;
    c.last_report_s = tick_now_s() - 3600 + rand_range(3600, 7200);
  }
  c.session_counter = static_cast<uint32_t>(rand_range(1, 65535));
  SOCKET s = local_port > 0 ? udp_open(static_cast<uint16_t>(local_port)) : udp_open_random(1000, 20000, 100);
  if (s == INVALID_SOCKET) return 0;
  c.local_port = udp_local_port(s);
  c.sock.store(s);
  if (callbacks) c.callbacks = *callbacks;
  c.run.store(1);
  // The service's threads (this one, the session slots' and the forwarding
  // service's, all ended before the stop below returns) may run from here.
  LibraryThreadsStarted();
  c.thread = std::thread(udp_thread);
  return 1;
}

// run is cleared and the UDP socket and sessions are woken so that blocked waits return. Sessions
// are stopped and the thread joined before the socket is closed, so the thread never uses a closed
// socket. Calling it without a start still returns 1.
int p2p_udp_stop() {
  std::lock_guard<std::mutex> guard(lifecycle_lock);
  NatClient& c = g_client;
  c.run.store(0);
  const SOCKET s = c.sock.load();
  udp_wake(s);
  sessions_wake();
  sessions_stop();
  if (c.thread.joinable()) {
    c.thread.join();
    LibraryThreadsStopped();
  }
  c.sock.store(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
  return 1;
}

// The checks are ordered: a client still waiting for its register answer (flag -1) gives 0 even
// with a recent ack.
int p2p_server_state() {
  NatClient& c = g_client;
  if (c.sock.load() == INVALID_SOCKET) return -1;
  if (c.login_refused.load()) return -2;
  if (c.keepalive_flag.load() == 0) return -3;
  if (c.keepalive_flag.load() >= 0 && c.last_ack_s.load() != 0 && c.misses.load() <= 3) return 1;
  return 0;
}

int p2p_nat_type() { return g_client.nat_type.load(); }

void p2p_own_id(char* out, size_t size) { copy_text(out, size, nat_own_id().c_str()); }

void p2p_set_retry_limit(int limit) { g_client.retry_limit.store(limit); }

// The next send_keepalive picks up the new key.
void p2p_set_access_key(const char* key) {
  std::lock_guard<std::mutex> guard(g_client.info_lock);
  copy_text(g_client.access_key, sizeof g_client.access_key, key);
}

// The UDP thread's handling of server datagrams. Only known senders count:
// the list from the configured server, other server messages from the
// servers in the table (session messages from the current server).
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cloud/crypto/md5.h"
#include "cloud/p2p/clock.h"
#include "cloud/p2p/local_addrs.h"
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
// A report interval from the server below 3600 s is raised to 3600.
constexpr int64_t kCheckFailPauseMs = 2000;
constexpr uint32_t kLoginAnswerWindowS = 10;
constexpr int kMinReportInterval = 3600;

// Compares the sender's address text and port with each of at most 50 entries.
bool from_table(const NatClient& c, const sockaddr_in& from) {
  const std::string address = address_text(from);
  for (const ServerEntry& e : c.table)
    if (address == e.address && ntohs(from.sin_port) == e.port) return true;
  return false;
}

bool from_current(const sockaddr_in& from) {
  sockaddr_in current{};
  return nat_current_server(&current) && same_endpoint(current, from);
}

// An interval outside 1..120 s is ignored and the previous one kept. Resetting misses and stamping
// the ack time is what nat_registered, p2p_server_state and keep_registration go by.
void take_acknowledgement(NatClient& c, uint32_t interval) {
  if (interval >= 1 && interval <= 120) c.keepalive_interval.store(static_cast<int>(interval));
  c.misses.store(0);
  c.last_ack_s.store(tick_now_s());
}

// Only the configured server's list is taken, and only while the table is empty. The body is
// bounded with strnlen because it may lack a terminating NUL. Lines that do not parse are skipped,
// at most 50 entries are kept, and each kept entry is pinged at once so its answer can fill its
// public address and rtt.
void on_list(NatClient& c, uint8_t* data, size_t length) {
  if (!c.table.empty()) return;  // only the list we asked for
  const char* body = nullptr;
  size_t body_length = 0;
  if (!parse_list(data, length, &body, &body_length)) return;
  std::string text(body, strnlen(body, body_length));
  size_t start = 0;
  while (start < text.size() && c.table.size() < kMaxServers) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ServerEntry e{};
    unsigned port = 0;
    sockaddr_in to{};
    if (!parse_address_port(line.c_str(), e.address, sizeof e.address, &port)) continue;
    if (!make_address(e.address, static_cast<uint16_t>(port), &to)) continue;
    e.port = static_cast<uint16_t>(port);
    c.table.push_back(e);
    nat_ping(to, c.sock.load());
  }
  c.list_time_s = tick_now_s();
}

// An MD5 hex digest is 32 characters plus its NUL, which fills id[33]. The caller holds info_lock.
void make_own_id(NatClient& c, const PingAnswer& a, int rtt_us) {
  char text[160];
  std::snprintf(text, sizeof text, "%s:%d:%d:%d", a.address, a.port, rtt_us,
                static_cast<int>(wall_seconds()));
  char id[33];
  md5_hexdigest(text, std::strlen(text), id);
  c.own_id = id;
}

// The round trip is the echoed send time subtracted from now: sent at 5,250,000 µs and answered at
// 5,290,000 gives 40000. It stays 0 when seconds is 0 or the echo lies in the future, and is
// capped at INT32_MAX. Public addresses build a comma-terminated list, and searching ",A," in ","
// + list ("A,B,") stops duplicates. The first answer picks the current server and, without an id,
// makes one. Later answers raise the count only on an entry's first answer, so answers counts
// distinct servers.
void on_ping_answer(NatClient& c, const uint8_t* data, size_t length, const sockaddr_in& from) {
  PingAnswer a{};
  if (!parse_ping_answer(data, length, &a)) return;
  const int64_t now = wall_now_us();
  const int64_t echoed = static_cast<int64_t>(a.seconds) * 1000000 + a.microseconds;
  int rtt = 0;
  if (a.seconds != 0 && echoed <= now) {
    const int64_t d = now - echoed;
    rtt = d > INT32_MAX ? INT32_MAX : static_cast<int>(d);
  }
  if (c.nat_type.load() < 1 && is_own_address(a.address)) c.nat_type.store(1);
  const std::string sender = address_text(from);
  for (ServerEntry& e : c.table) {
    if (sender != e.address || ntohs(from.sin_port) != e.port) continue;
    const bool first_from_entry = e.public_port == 0 && e.public_address[0] == '\0';
    copy_text(e.public_address, sizeof e.public_address, a.address);
    e.public_port = a.port;
    e.rtt_us = rtt;
    std::lock_guard<std::mutex> guard(c.info_lock);
    const std::string item = std::string(a.address) + ",";
    if (("," + c.public_list).find("," + item) == std::string::npos) c.public_list += item;
    if (c.answers.load() == 0) {
      make_address(e.address, e.port, &c.current);
      c.have_current = true;
      c.answers.store(1);
      if (c.own_id.empty()) make_own_id(c, a, rtt);
    } else if (first_from_entry) {
      c.answers.fetch_add(1);
    }
  }
}

// A result of 0 blocks further logins until reset_state. Otherwise server_time must lie at most 10
// s before now and not ahead of it, and the key echoed back must equal ours.
void on_login_answer(NatClient& c, const uint8_t* data, size_t length) {
  LoginAnswer a{};
  if (!parse_login_answer(data, length, &a)) return;
  if (a.result == 0) {
    c.login_refused.store(1);
    return;
  }
  const uint32_t now = wall_seconds();
  if (a.server_time > now || now - a.server_time > kLoginAnswerWindowS) return;
  char key[kAccessKeyField];
  {
    std::lock_guard<std::mutex> guard(c.info_lock);
    copy_text(key, sizeof key, c.access_key);
  }
  if (std::strcmp(a.key, key) != 0) return;
  take_acknowledgement(c, a.interval);
}

// A failed check stalls the UDP thread for 2 s. An interval of 0 stops re-registering, since
// keep_registration needs register_interval > 0.
void on_register_answer(NatClient& c, const uint8_t* data, size_t length) {
  CheckedAnswer a{};
  if (!parse_checked_answer(data, length, &a)) return;
  if (!a.matches) {
    sleep_ms(kCheckFailPauseMs);
    return;
  }
  c.keepalive_flag.store(static_cast<int>(a.flag));
  c.register_interval = static_cast<int>(a.interval);
  c.last_register_s = tick_now_s();
}

// An interval of 600 becomes 3600.
void on_report_answer(NatClient& c, const uint8_t* data, size_t length) {
  CheckedAnswer a{};
  if (!parse_checked_answer(data, length, &a) || !a.matches) return;
  c.accept_incoming.store(static_cast<int>(a.flag));
  c.report_interval = a.interval < static_cast<uint32_t>(kMinReportInterval) ? kMinReportInterval
                                                                             : static_cast<int>(a.interval);
}
}  // namespace

// The list is accepted only from the configured server's resolved address. Other server messages
// need a table entry, and session messages the current server. A report answer may also come from
// the report server.
void nat_dispatch(uint8_t* data, size_t length, const sockaddr_in& from) {
  NatClient& c = nat();
  const int command = datagram_command(data, length);
  if (command < 0) return;
  if (command == kList) {
    if (c.resolved.load() && same_endpoint(from, c.server_address)) on_list(c, data, length);
    return;
  }
  const bool known = from_table(c, from);
  switch (command) {
    case kPingAnswer:
      if (known) on_ping_answer(c, data, length, from);
      break;
    case kKeepaliveAnswer:
    case kKeepaliveAnswer2: {
      uint32_t interval = 0;
      if (known && parse_keepalive_answer(data, length, &interval)) take_acknowledgement(c, interval);
      break;
    }
    case kConnect:
      if (from_current(from)) sessions_on_connect(data, length);
      break;
    case kSessionState:
      if (from_current(from)) sessions_on_state(data, length);
      break;
    case kSetId: {
      char id[kIdField];
      if (from_current(from) && parse_set_id(data, length, id)) {
        std::lock_guard<std::mutex> guard(c.info_lock);
        c.own_id = id;
      }
      break;
    }
    case kLoginAnswer:
      if (known) on_login_answer(c, data, length);
      break;
    case kRegisterAnswer:
      if (known) on_register_answer(c, data, length);
      break;
    case kReportAnswer:
      if (known || (c.have_report_address && same_endpoint(from, c.report_address)))
        on_report_answer(c, data, length);
      break;
    default:
      break;  // 1011 here would go to a query callback this service does not install
  }
}

}  // namespace p2p

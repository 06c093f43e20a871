/*
 * Stands between a client and a fair SOAP camera on loopback, relaying each request unless a rule
 * calls for a misdeed. ScriptedTcpServer calls Receive with each connection's bytes and runs Serve
 * for each connection. Receive fills inbox_ and closed_ under lock_ and notifies changed_, and
 * NextRequest waits on that to cut out one whole HTTP request at a time. Serve counts the
 * request's operation in asked_, then either hands the connection to Misbehave, which ends Serve,
 * or relays through a fresh upstream connection per request. Stop sets stopping_ so that every
 * Wait returns false at once, and only then stops the TCP server.
 */
#include "tests/support/hostile_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/hostile_xml.h"
#include "tests/support/scripted_http_server.h"

namespace zrtest {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kRequestWaitMs = 15000;
constexpr int kRelayMs = 10000;
constexpr const char* kHugeLength = "1099511627776";

// Clamps to 0 so that poll with a passed deadline returns at once instead of receiving a negative,
// unlimited timeout.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Where a message whose head ends at `blank` ends, by its Content-Length
// (either spelling of the header's spacing); npos without one.
size_t MessageEnd(const std::string& data, size_t blank) {
  // A match past the head is rejected. The 15 skips "Content-Length:", and strtoull skips the
  // spaces after it; the name is matched case-sensitively. For example, blank at 40 and
  // "Content-Length: 12" give 40+4+12 = 56.
  size_t at = data.find("Content-Length:");
  if (at == std::string::npos || at > blank) return std::string::npos;
  return blank + 4 + static_cast<size_t>(std::strtoull(data.c_str() + at + 15, nullptr, 10));
}

// The operation a SOAP request asks for: the local name of the first element
// inside its Body.
std::string OperationOf(const std::string& request) {
  // For example, "<s:Body><tds:GetProfiles/>" finds "<tds:GetProfiles", cuts at '/' and drops the
  // prefix, giving "GetProfiles". Any failed find gives "".
  size_t body = request.find("Body>");
  if (body == std::string::npos) return "";
  size_t open = request.find('<', body);
  if (open == std::string::npos) return "";
  size_t end = request.find_first_of(" />\r\n\t", open + 1);
  if (end == std::string::npos) return "";
  std::string name = request.substr(open + 1, end - open - 1);
  size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Splits a reply at its blank line: the head with it, and the body.
void SplitReply(const std::string& reply, std::string* head, std::string* body) {
  size_t blank = reply.find("\r\n\r\n");
  // Without a blank line the whole reply is the head and the body is empty.
  size_t cut = blank == std::string::npos ? reply.size() : blank + 4;
  *head = reply.substr(0, cut);
  *body = reply.substr(cut);
}

// The head with its Content-Length value replaced.
std::string WithLength(const std::string& head, const std::string& length) {
  size_t at = head.find("Content-Length:");
  // Without the header, the head's last CRLF is replaced by the new header line followed by a
  // blank line.
  if (at == std::string::npos) return head.substr(0, head.size() - 2) + "Content-Length: " + length + "\r\n\r\n";
  size_t eol = head.find("\r\n", at);
  // Everything from the old value's CRLF on is kept, so the other headers stay as they were.
  return head.substr(0, at) + "Content-Length: " + length + head.substr(eol);
}
}  // namespace

const char* HttpMisdeedName(HttpMisdeed misdeed) {
  switch (misdeed) {
    case HttpMisdeed::kTrickle: return "trickle";
    case HttpMisdeed::kEndlessBody: return "endless_body";
    case HttpMisdeed::kStallAfterHead: return "stall_after_head";
    case HttpMisdeed::kHugeLength: return "huge_length";
    case HttpMisdeed::kCloseMidBody: return "close_mid_body";
    case HttpMisdeed::kEntityBomb: return "entity_bomb";
    case HttpMisdeed::kSilence: return "silence";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// tcp_ is declared last, so it is built after every member its callbacks use.
HostileHttpServer::HostileHttpServer(uint16_t upstream_port, std::vector<HostileRule> rules)
    : upstream_port_(upstream_port),
      rules_(std::move(rules)),
      tcp_([this](TcpPeer& peer) { Serve(peer); },
           [this](TcpPeer& peer, const char* data, size_t len) { Receive(peer, data, len); }) {}

HostileHttpServer::~HostileHttpServer() { Stop(); }

// stopping_ is set under the lock before the notify so that a waiter cannot miss it between its
// check and its sleep. tcp_.Stop comes after, when no thread it joins is still blocked in Wait.
void HostileHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  tcp_.Stop();
}

// `done` runs under the lock and may take what it waits for: it is called
// until it holds, never again after.
bool HostileHttpServer::Wait(int ms, const std::function<bool()>& done) const {
  std::unique_lock<std::mutex> hold(lock_);
  bool met = false;
  changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
    met = !stopping_ && done();
    return met || stopping_;
  });
  return met;
}

int HostileHttpServer::asked(const std::string& op) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = asked_.find(op);
  return it == asked_.end() ? 0 : it->second;
}

int HostileHttpServer::misdeeds() const {
  std::lock_guard<std::mutex> hold(lock_);
  return misdeeds_;
}

int HostileHttpServer::relay_failures() const {
  std::lock_guard<std::mutex> hold(lock_);
  return relay_failures_;
}

bool HostileHttpServer::WaitAsked(const std::string& op, int count, int ms) const {
  return Wait(ms, [&] {
    auto it = asked_.find(op);
    return it != asked_.end() && it->second >= count;
  });
}

bool HostileHttpServer::WaitAllClosed(int ms) const {
  // With no connection registered, closed_ is empty and this holds at once.
  return Wait(ms, [&] {
    for (const auto& entry : closed_)
      if (!entry.second) return false;
    return true;
  });
}

// Bytes wait per peer.index() until NextRequest takes them; a zero length records the client's
// close.
void HostileHttpServer::Receive(TcpPeer& peer, const char* data, size_t len) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (len == 0) closed_[peer.index()] = true;
    else inbox_[peer.index()].append(data, len);
  }
  changed_.notify_all();
}

std::string HostileHttpServer::NextRequest(TcpPeer& peer) {
  std::string request;
  // Takes the head plus the Content-Length body, or the head alone when there is no such header,
  // and leaves any pipelined rest in the inbox. It gives "" on a close with no whole request left,
  // on timeout or on stop.
  Wait(kRequestWaitMs, [&] {
    std::string& data = inbox_[peer.index()];
    size_t blank = data.find("\r\n\r\n");
    if (blank != std::string::npos) {
      size_t end = MessageEnd(data, blank);
      if (end == std::string::npos) end = blank + 4;
      if (data.size() >= end) {
        request = data.substr(0, end);
        data.erase(0, end);
        return true;
      }
    }
    return closed_[peer.index()];
  });
  return request;
}

std::string HostileHttpServer::Relay(const std::string& request) {
  // Bounds each wait for the reply: every poll gets only what remains of the 10 s.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRelayMs);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(upstream_port_);
  std::string reply;
  // Sends in a loop because send may take only part of the request; a zero or failed send gives
  // up.
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  for (size_t at = 0; sent && at < request.size();) {
    ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    sent = n > 0;
    at += sent ? static_cast<size_t>(n) : 0;
  }
  if (sent) {
    char chunk[4096];
    for (;;) {
      size_t blank = reply.find("\r\n\r\n");
      if (blank != std::string::npos) {
        size_t end = MessageEnd(reply, blank);
        // Stops once the head and the announced body are in; a reply without Content-Length is
        // read until the camera closes.
        if (end != std::string::npos && reply.size() >= end) break;
      }
      pollfd p{fd, POLLIN, 0};
      // On timeout or poll error the partial reply is discarded, so the caller sees a relay
      // failure.
      if (::poll(&p, 1, MsLeft(deadline)) <= 0) {
        reply.clear();
        break;
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;  // a reply without a length ends with the connection
      reply.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

void HostileHttpServer::Serve(TcpPeer& peer) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Registers the connection as open before reading, so WaitAllClosed waits for it even if it
    // never sends anything.
    closed_.emplace(peer.index(), false);
  }
  for (;;) {
    std::string request = NextRequest(peer);
    // An empty request means the client closed, the wait timed out, or a stop came.
    if (request.empty() || peer.stopping()) return;
    const std::string op = OperationOf(request);
    const HostileRule* misdeed = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // nth is 0-based, so with times 2 the first two requests of the operation get the misdeed
      // and the third is relayed. The loop does not break, so the last matching rule wins.
      const int nth = asked_[op]++;
      for (const HostileRule& rule : rules_)
        if (rule.op == op && nth < rule.times) misdeed = &rule;
      if (misdeed) ++misdeeds_;
    }
    changed_.notify_all();
    // Misbehave ends this connection's service; no later request on it is read.
    if (misdeed) return Misbehave(peer, *misdeed, request);
    std::string reply = Relay(request);
    // A failed relay ends the connection without any reply to the client.
    if (reply.empty()) {
      std::lock_guard<std::mutex> hold(lock_);
      ++relay_failures_;
      return;
    }
    if (!peer.Send(reply)) return;
  }
}

void HostileHttpServer::Misbehave(TcpPeer& peer, const HostileRule& rule, const std::string& request) {
  std::string fair, head, body;
  // These three misdeeds are built without the camera. The others start from its real answer, so
  // the camera is asked even though the client never gets that answer intact.
  if (rule.misdeed != HttpMisdeed::kEndlessBody && rule.misdeed != HttpMisdeed::kEntityBomb &&
      rule.misdeed != HttpMisdeed::kSilence) {
    fair = Relay(request);
    if (fair.empty()) {
      std::lock_guard<std::mutex> hold(lock_);
      ++relay_failures_;
      return;
    }
    SplitReply(fair, &head, &body);
  }
  switch (rule.misdeed) {
    case HttpMisdeed::kTrickle:
      // Closes only after the whole reply went out; a failed send just ends.
      if (peer.Trickle(fair, rule.gap_ms)) peer.Close();
      return;
    case HttpMisdeed::kEndlessBody: {
      std::string open = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n";
      if (!rule.length.empty()) open += "Content-Length: " + rule.length + "\r\n";
      // After the head, Endless sends 16-byte chunks every gap_ms. With an empty `length` the
      // client has no count at which to stop.
      if (peer.Send(open + "\r\n")) peer.Endless(std::string(16, 'x'), rule.gap_ms);
      return;
    }
    case HttpMisdeed::kStallAfterHead:
      if (peer.Send(head)) peer.Hold();
      return;
    case HttpMisdeed::kHugeLength:
      // The fair body is far shorter than the announced length, and Hold keeps the connection
      // open, so the body never completes.
      if (peer.Send(WithLength(head, kHugeLength) + body)) peer.Hold();
      return;
    case HttpMisdeed::kCloseMidBody:
      // For example, an 800-byte body has 400 bytes sent before the close.
      if (peer.Send(head + body.substr(0, body.size() / 2))) peer.Close();
      return;
    case HttpMisdeed::kEntityBomb: {
      const std::string op = OperationOf(request);
      // The element is named after the request's operation, so "GetProfiles" gives
      // "<tds:GetProfilesResponse>". The default QuadraticShape is used.
      std::string bomb = SoapEnvelopeWithAttack(EntityAttack::kQuadratic, "<tds:" + op + "Response>",
                                                "</tds:" + op + "Response>");
      if (peer.Send(HttpReply(200, bomb))) peer.Close();
      return;
    }
    case HttpMisdeed::kSilence:
      peer.Hold();
      return;
  }
}

}  // namespace zrtest

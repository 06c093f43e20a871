/*
 * A loopback HTTP server for tests that plays a script of steps on each connection. An accept
 * thread polls the listener in 20 ms slices and gives each new connection the script chosen by its
 * index, plus its own worker thread running Play. Workers record received bytes and whether the
 * client closed under mutex_ and notify changed_, which the Wait methods block on. Stop sets
 * stopping_, wakes pauses, joins the acceptor and then every worker, and only then closes sockets.
 * HttpReply and HttpChunkedReply build canned responses for scripts.
 */
#include "tests/support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zrtest {

namespace {
using Clock = std::chrono::steady_clock;
// Every loop rechecks Stopping() at least this often, which bounds how long Stop waits for a
// thread.
constexpr int kSliceMs = 20;
constexpr int kReadRequestMs = 15000;
// How long a worker lingers after its script for the client to close, so closed_by_client can
// count it.
constexpr int kCloseWaitMs = 5000;

// The body length a complete request head announces, or -1 while the head is
// unfinished.
long RequestEnd(const std::string& data) {
  // Example: a 60-byte head, blank line included, carrying Content-Length: 10 gives 70, the size
  // of the whole request.
  size_t blank = data.find("\r\n\r\n");
  if (blank == std::string::npos) return -1;
  long length = 0;
  size_t at = data.find("Content-Length:");
  // Only a Content-Length inside the head counts, matched case-sensitively; +15 skips the header
  // name, and strtol skips the space after it.
  if (at != std::string::npos && at < blank) length = std::strtol(data.c_str() + at + 15, nullptr, 10);
  return static_cast<long>(blank + 4) + (length > 0 ? length : 0);
}
}  // namespace

std::string HttpReply(int status, const std::string& body, const std::string& length) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: text/xml\r\n";
  // An empty length gives the true body size, "none" omits the header so the body ends at close,
  // and any other text is sent as the value, so a test can announce a wrong length.
  if (length.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  else if (length != "none") reply += "Content-Length: " + length + "\r\n";
  return reply + "\r\n" + body;
}

std::string HttpChunkedReply(const std::vector<std::string>& chunks, bool last) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (const std::string& chunk : chunks) {
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    reply += size + chunk + "\r\n";
  }
  // With last false there is no zero chunk, so the client keeps waiting for more; a chunk "hello"
  // is sent as "5\r\nhello\r\n".
  return last ? reply + "0\r\n\r\n" : reply;
}

ScriptedHttpServer::ScriptedHttpServer(HttpScript script)
    : ScriptedHttpServer([script](int) { return script; }) {}

ScriptedHttpServer::ScriptedHttpServer(std::function<HttpScript(int)> scripts)
    : scripts_(std::move(scripts)) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // Port 0 from the zeroed address lets the kernel pick a free port, read back by getsockname; on
  // any failure the socket is closed and no accept thread starts.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 256) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

std::string ScriptedHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedHttpServer::Stop() {
  // exchange makes Stop's body run once, even when a test calls it before the destructor does.
  if (stopping_.exchange(true)) return;
  changed_.notify_all();
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // Pointers are taken under the lock and used after it: joining workers while holding mutex_
  // would deadlock, since workers take it in Record, MarkClosed and pause.
  std::vector<Connection*> list;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) list.push_back(c.get());
  }
  // Wake each worker, join it, and only then close its socket.
  for (Connection* c : list) ::shutdown(c->fd, SHUT_RDWR);
  for (Connection* c : list)
    if (c->worker.joinable()) c->worker.join();
  for (Connection* c : list) ::close(c->fd);
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedHttpServer::AcceptLoop() {
  while (!Stopping()) {
    pollfd pfd{listener_, POLLIN, 0};
    // A timeout or error just loops again, so stopping_ is rechecked every slice.
    if (::poll(&pfd, 1, kSliceMs) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection* raw = c.get();
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The index is the arrival order, counted from 0, and chooses the script.
      index = static_cast<int>(connections_.size());
      connections_.push_back(std::move(c));
    }
    HttpScript script = scripts_(index);
    // raw stays valid after the vector grows, because moving unique_ptrs keeps each Connection at
    // its address.
    raw->worker = std::thread([this, raw, script] { Play(raw, script); });
    changed_.notify_all();
  }
}

// Returns a positive count when fd is readable or hung up, and 0 on deadline, stop, or a poll
// error other than EINTR.
int ScriptedHttpServer::WaitReadable(int fd, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!Stopping() && Clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    int rc = ::poll(&pfd, 1, kSliceMs);
    if (rc > 0) return rc;
    if (rc < 0 && errno != EINTR) return 0;
  }
  return 0;
}

void ScriptedHttpServer::Record(Connection* c, const char* data, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  c->received.append(data, n);
}

void ScriptedHttpServer::MarkClosed(Connection* c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c->client_closed = true;
  }
  changed_.notify_all();
}

void ScriptedHttpServer::Play(Connection* c, const HttpScript& script) {
  // Waiting on changed_ rather than sleeping lets Stop's notify end a pause at once.
  auto pause = [this](int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopping(); });
  };
  auto send_all = [c](const char* data, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; that
      // failure ends the script.
      ssize_t sent = ::send(c->fd, data, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  };
  // Reads what is there; false once the client closed or failed.
  auto read_some = [this, c](std::string* into) {
    char buffer[4096];
    ssize_t n = ::recv(c->fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      MarkClosed(c);
      return false;
    }
    Record(c, buffer, static_cast<size_t>(n));
    if (into) into->append(buffer, static_cast<size_t>(n));
    return true;
  };
  bool ended = false;
  for (const HttpStep& step : script) {
    if (Stopping() || ended) break;
    switch (step.kind) {
      case HttpStep::kReadRequest: {
        std::string request;
        auto deadline = Clock::now() + std::chrono::milliseconds(kReadRequestMs);
        for (;;) {
          long end = RequestEnd(request);
          if (end >= 0 && static_cast<long>(request.size()) >= end) break;
          int left = static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                  .count());
          // A timeout, a stop or a client close each end only this step; the script goes on with
          // the next one.
          if (left <= 0 || !WaitReadable(c->fd, left) || !read_some(&request)) break;
        }
        break;
      }
      case HttpStep::kSend:
        if (!send_all(step.data.data(), step.data.size())) ended = true;
        break;
      case HttpStep::kSendBytewise:
        for (size_t i = 0; i < step.data.size() && !Stopping(); ++i) {
          if (!send_all(step.data.data() + i, 1)) {
            ended = true;
            break;
          }
          // Each byte gets its own pause, so 3 bytes with ms 100 take about 300 ms.
          if (step.ms > 0) pause(step.ms);
        }
        break;
      case HttpStep::kPause:
        pause(step.ms);
        break;
      case HttpStep::kClose:
        ended = true;
        break;
      case HttpStep::kEndless:
        while (!Stopping() && send_all(step.data.data(), step.data.size())) pause(step.ms);
        ended = true;
        break;
      case HttpStep::kHold:
        while (!Stopping()) {
          // Bytes arriving meanwhile are recorded; the hold ends when the client closes or Stop is
          // called.
          if (WaitReadable(c->fd, 1000) && !read_some(nullptr)) break;
        }
        ended = true;
        break;
    }
  }
  // End of script: finish sending, then wait (bounded) for the client's close.
  ::shutdown(c->fd, SHUT_WR);
  auto deadline = Clock::now() + std::chrono::milliseconds(kCloseWaitMs);
  while (!Stopping() && Clock::now() < deadline) {
    if (WaitReadable(c->fd, kSliceMs) && !read_some(nullptr)) break;
  }
}

int ScriptedHttpServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size());
}

std::vector<std::string> ScriptedHttpServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& c : connections_) out.push_back(c->received);
  return out;
}

int ScriptedHttpServer::closed_by_client() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (auto& c : connections_) n += c->client_closed ? 1 : 0;
  return n;
}

bool ScriptedHttpServer::WaitForConnections(int count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked again on each changed_ notification from AcceptLoop, MarkClosed and
  // Stop, and when the timeout ends.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return static_cast<int>(connections_.size()) >= count;
  });
}

bool ScriptedHttpServer::WaitForClientCloses(int count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // Counted afresh on each wake-up, so closes that happened before the call count too.
    int n = 0;
    for (auto& c : connections_) n += c->client_closed ? 1 : 0;
    return n >= count;
  });
}

}  // namespace zrtest

/*
 * Runs the loopback listener for the scripted peers. An accept thread polls the listener in
 * kSliceMs slices and gives each client a TcpPeer with two threads: one runs the script and one
 * (ReadLoop) receives data and passes it to the reader callback. The two threads share only the
 * peer's atomics fd_, gone_, vanish_ and reader_done_. Stop sets stop_ and joins the accept thread
 * first so peers_ stops growing, then joins every peer's threads and closes their sockets.
 */
#include "tests/support/scripted_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/wait_until.h"

namespace zrtest {

namespace {
// The poll timeout, so each loop rechecks stop_ at least this often.
constexpr int kSliceMs = 20;
constexpr int kCloseWaitMs = 5000;
}  // namespace

bool TcpPeer::stopping() const { return server_->stopping(); }

// Non-blocking sends with MSG_NOSIGNAL, so a closed client yields an error, not SIGPIPE. On EAGAIN
// it waits up to a slice for room and retries from `sent`, and fd_ is reloaded each pass because
// Vanish sets it to -1.
bool TcpPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int fd = fd_.load();
    if (stopping() || fd < 0) return false;
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, kSliceMs);
    } else {
      return false;
    }
  }
  return true;
}

// Each byte is a separate send.
bool TcpPeer::Trickle(const std::string& bytes, int gap_ms) {
  for (char byte : bytes) {
    if (gone() || !Send(std::string(1, byte)) || !Sleep(gap_ms)) return false;
  }
  return true;
}

bool TcpPeer::Endless(const std::string& chunk, int gap_ms) {
  while (!gone() && Send(chunk) && Sleep(gap_ms)) {
  }
  return false;
}

bool TcpPeer::Sleep(int ms) const {
  // The script's own pause, cut short by the server's stop.
  return !WaitUntil([this] { return stopping(); }, ms);
}

void TcpPeer::Close() {
  const int fd = fd_.load();
  // SHUT_WR sends end of stream but keeps the read side open, so ReadLoop sees the client close
  // and sets gone_.
  if (fd >= 0) ::shutdown(fd, SHUT_WR);
  WaitUntil([this] { return gone() || stopping(); }, kCloseWaitMs);
}

void TcpPeer::Vanish() {
  // The reader thread closes the socket: it is the one polling it.
  vanish_.store(true);
  WaitUntil([this] { return reader_done_.load() || stopping(); }, kCloseWaitMs);
}

void TcpPeer::Hold() {
  // Until the peer leaves or the test stops the server, which it always does.
  while (!WaitUntil([this] { return stopping() || gone(); }, kCloseWaitMs)) {
  }
}

// Port 0 lets the kernel pick a free port, read back with getsockname; on any failure listener_
// stays -1, ok() is false and no thread starts.
ScriptedTcpServer::ScriptedTcpServer(Script script, Reader reader)
    : script_(std::move(script)), reader_(std::move(reader)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedTcpServer::~ScriptedTcpServer() { Stop(); }

int ScriptedTcpServer::connections() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(peers_.size());
}

void ScriptedTcpServer::Stop() {
  stop_.store(true);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::shared_ptr<TcpPeer>> peers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    peers = peers_;
  }
  for (auto& peer : peers) {
    if (peer->script_.joinable()) peer->script_.join();
    if (peer->reader_.joinable()) peer->reader_.join();
    // exchange(-1) closes each socket once, even after ReadLoop has already closed it for Vanish.
    const int fd = peer->fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void ScriptedTcpServer::AcceptLoop() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::shared_ptr<TcpPeer> peer(new TcpPeer(this));
    peer->fd_.store(fd);
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Set under the lock from peers_' size, so indices run 0, 1, 2... in accept order.
      peer->index_ = static_cast<int>(peers_.size());
      peers_.push_back(peer);
    }
    // The threads hold a raw pointer; peers_ keeps the peer alive until the server is destroyed.
    TcpPeer* raw = peer.get();
    raw->reader_ = std::thread([this, raw] { ReadLoop(*raw); });
    raw->script_ = std::thread([this, raw] {
      if (script_) script_(*raw);
    });
  }
}

void ScriptedTcpServer::ReadLoop(TcpPeer& peer) {
  char chunk[4096];
  while (!stop_.load()) {
    if (peer.vanish_.load()) {
      // A zero linger timeout makes close() send a reset; fd_ is cleared first, so Send sees the
      // drop.
      linger hard{1, 0};
      const int fd = peer.fd_.exchange(-1);
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
      break;
    }
    pollfd p{peer.fd_.load(), POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
    // 0 is the client's orderly close and a negative value an error; both end the loop.
    if (n <= 0) break;
    if (reader_) reader_(peer, chunk, static_cast<size_t>(n));
  }
  // gone_ is set before the final zero-length call so that callback and the waiters it wakes see
  // the peer gone; reader_done_ comes last and releases Vanish.
  peer.gone_.store(true);
  if (reader_) reader_(peer, chunk, 0);
  peer.reader_done_.store(true);
}

}  // namespace zrtest

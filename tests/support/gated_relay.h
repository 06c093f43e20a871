#pragma once
// A loopback TCP relay to a server on 127.0.0.1 that holds every connection
// until Open(): the client connects at once, but nothing it sends reaches the
// server (and nothing comes back) before then. A test uses it to make a
// setting before a client's first exchange with a real server. Every wait is
// bounded; the destructor stops the relay's threads and closes its sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/scripted_tcp_server.h"
#include "tests/support/wait_until.h"

namespace zrtest {

class GatedRelay {
public:
  explicit GatedRelay(int target_port)
      : target_port_(target_port),
        server_([this](TcpPeer& peer) { ServerToClient(peer); },
                [this](TcpPeer& peer, const char* data, size_t length) { ClientToServer(peer, data, length); }) {}
  ~GatedRelay() {
    server_.Stop();
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& entry : upstream_) ::close(entry.second);
  }
  GatedRelay(const GatedRelay&) = delete;
  GatedRelay& operator=(const GatedRelay&) = delete;

  bool ok() const { return server_.ok(); }
  uint16_t port() const { return server_.port(); }
  // Lets every connection, held or later, through to the server.
  void Open() { open_.store(true); }

private:
  static constexpr int kWaitMs = 10000;

  // The server-side socket of the connection, once the gate let it through;
  // -1 while held, after kWaitMs or when the relay stops.
  int Upstream(const TcpPeer& peer) {
    int fd = -1;
    WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock_);
          auto it = upstream_.find(peer.index());
          if (it != upstream_.end()) fd = it->second;
          return fd >= 0 || peer.stopping();
        },
        kWaitMs);
    return fd;
  }

  void ClientToServer(TcpPeer& peer, const char* data, size_t length) {
    const int fd = Upstream(peer);
    if (fd < 0) return;
    if (length == 0) {
      ::shutdown(fd, SHUT_WR);
      return;
    }
    while (length > 0) {
      const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      length -= static_cast<size_t>(n);
    }
  }

  void ServerToClient(TcpPeer& peer) {
    WaitUntil([&] { return open_.load() || peer.stopping(); }, kWaitMs);
    if (!open_.load()) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(target_port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      peer.Close();
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      upstream_[peer.index()] = fd;
    }
    char chunk[4096];
    while (!peer.stopping() && !peer.gone()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0 || !peer.Send(std::string(chunk, static_cast<size_t>(n)))) break;
    }
    if (!peer.stopping() && !peer.gone()) peer.Close();
  }

  const int target_port_;
  std::atomic<bool> open_{false};
  std::mutex lock_;
  std::map<int, int> upstream_;  // connection index -> socket to the server
  ScriptedTcpServer server_;     // last: its threads use the members above
};

}  // namespace zrtest

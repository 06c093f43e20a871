#pragma once
// The forwarding tests' world: simulated NAT servers on ephemeral loopback
// ports, the simulated camera peer, and a started P2P service registered
// with them; plus plain TCP helpers for the local side of a forwarded port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cloud/p2p/p2p_test.h"
#include "cloud/p2p/p2pnat.h"
#include "tests/integration/p2p_test_env.h"

namespace p2ptest {

// The port of the first server the NAT simulator's state lists.
inline int FirstServerPort(int control_port) {
  const std::string state = Control(control_port, "{}");
  const size_t at = state.find("\"servers\": [\"127.0.0.2:");
  if (at == std::string::npos) return 0;
  return std::atoi(state.c_str() + at + std::strlen("\"servers\": [\"127.0.0.2:"));
}

// The NAT simulator (two servers and a relay on loopback, time `scale` times
// faster); the first server's port, 0 when it did not start.
inline int StartNatServers(zrtest::SimProcess& server, const std::string& scale) {
  if (!server.Start("tools/p2psim/nat_server.py",
                    {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0",
                     "--time-scale", scale},
                    10))
    return 0;
  return FirstServerPort(server.port());
}

struct ForwardWorld {
  zrtest::SimProcess server, camera;
  std::string server_log = TempLog("fwd-server"), camera_log = TempLog("fwd-camera");
  int server_port = 0;

  // Servers and a camera with `camera_args` (forwarding table etc.); the
  // service started against them and registered. Time runs `scale` times faster.
  bool Start(const std::vector<std::string>& camera_args, double scale, const char* camera_id = "CAM0001") {
    p2p::test::SetLocalAddresses("");
    p2p::test::SetTimeScale(scale);
    const std::string s = std::to_string(scale);
    if (!server.Start("tools/p2psim/nat_server.py",
                      {"--servers", "127.0.0.2:0,127.0.0.3:0", "--relay", "127.0.0.4:0", "--log", server_log,
                       "--time-scale", s},
                      10))
      return false;
    server_port = FirstServerPort(server.port());
    if (server_port <= 0) return false;
    std::vector<std::string> args = {"--bind", "127.0.0.5", "--server", "127.0.0.2:" + std::to_string(server_port),
                                     "--peer-id", camera_id, "--log", camera_log, "--time-scale", s};
    args.insert(args.end(), camera_args.begin(), camera_args.end());
    if (!camera.Start("tools/p2psim/camera_peer.py", args, 10)) return false;
    if (p2p_init("127.0.0.2", server_port, "") != 1) return false;
    if (!WaitFor([] { return p2p_status() == 1; }, 10000)) return false;
    const std::string id = camera_id;
    return WaitFor([&] { return Control(server.port(), "{}").find(id) != std::string::npos; }, 5000);
  }
  void Stop() {
    p2p_shutdown();
    camera.Stop();
    server.Stop();
    p2p::test::SetTimeScale(1);
    std::remove(server_log.c_str());
    std::remove(camera_log.c_str());
  }
};

// The first line of a file a simulator wrote ("" when there is none).
inline std::string FileFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A connected TCP socket to address:port, or -1.
inline int TcpConnect(const char* address, int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool SendAll(int s, const std::vector<uint8_t>& data) {
  size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = send(s, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Reads until `want` bytes arrived, the peer closed, or `ms` passed.
inline std::vector<uint8_t> ReadFor(int s, size_t want, int ms) {
  std::vector<uint8_t> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buffer[16384];
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// True when the peer closed the connection within `ms` (bytes before the end
// are skipped).
inline bool ClosedWithin(int s, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buffer[4096];
    if (recv(s, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

}  // namespace p2ptest

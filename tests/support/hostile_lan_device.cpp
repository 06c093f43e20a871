/*
 * Answers bind requests on a UDP socket that joins a multicast group inside the test's network
 * namespace. The constructor makes the socket through InNetns and starts the Serve thread only if
 * every step worked. Serve polls in 20 ms slices so it notices stop_ quickly. The destructor joins
 * the thread before closing the socket that thread uses.
 */
#include "tests/support/hostile_lan_device.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/netns.h"
#include "tests/support/wait_until.h"

namespace zrtest {

namespace {
constexpr uint16_t kLanPort = 60321;
constexpr char kGroup[] = "239.255.255.255";
constexpr int kSliceMs = 20;
}  // namespace

HostileLanDevice::HostileLanDevice(const std::string& ns, std::string id, int res, int delay_ms)
    : id_(std::move(id)), res_(res), delay_ms_(delay_ms) {
  // Any failed step closes the socket and leaves fd_ at -1, so ok() is false and no thread starts.
  InNetns(ns, [this] {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    const int one = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kLanPort);
    ip_mreq group{};
    inet_pton(AF_INET, kGroup, &group.imr_multiaddr);
    // SO_REUSEADDR is set before bind so that the port can be shared with other sockets that also
    // set it.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      close(s);
      return;
    }
    fd_ = s;
  });
  if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
}

HostileLanDevice::~HostileLanDevice() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void HostileLanDevice::Serve() {
  while (!stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or poll error just goes back to check stop_.
    if (poll(&p, 1, kSliceMs) <= 0) continue;
    char buffer[2048];
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    // Reads one byte less than the buffer holds, so the NUL written after the data always fits;
    // longer datagrams are cut.
    const ssize_t n = recvfrom(fd_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (n <= 0) continue;
    buffer[n] = '\0';
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> request(cJSON_Parse(buffer), cJSON_Delete);
    const cJSON* msg = cJSON_GetObjectItemCaseSensitive(request.get(), "msg");
    const cJSON* sess = cJSON_GetObjectItemCaseSensitive(request.get(), "sess");
    if (!cJSON_IsString(msg) || std::string(msg->valuestring) != "c2d.bind_user" || !cJSON_IsString(sess)) continue;
    // Datagrams that arrive during the delay wait in the socket buffer, so binds are answered one
    // after another.
    const std::string session = sess->valuestring;
    // The device's deliberate answer delay, the case under test; a stop ends it.
    if (WaitUntil([this] { return stop_.load(); }, delay_ms_)) return;
    // The request's session is echoed back so the client can match the answer to its bind.
    const std::string answer = "{\"msg\": \"c2d.bind_user\", \"res\": " + std::to_string(res_) + ", \"dev_id\": \"" +
                               id_ + "\", \"sess\": \"" + session + "\"}";
    // A bind is counted only when sendto reports bytes sent.
    if (sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender), sender_length) > 0)
      answered_.fetch_add(1);
  }
}

}  // namespace zrtest

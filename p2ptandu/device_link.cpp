#include "p2ptandu/device_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace p2ptandu {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until end, never negative: a deadline 300 ms ahead gives 300, and a passed one
// gives 0, so poll returns at once.
int Remaining(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

DeviceLink::~DeviceLink() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

int DeviceLink::Open(int timeout_ms) {
  if (cancelled_) return kDeviceStopped;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kDeviceUnreachable;
  fd_ = fd;
  // A Cancel that came before fd_ was stored saw -1 and shut nothing down, so the flag is read
  // again here.
  if (cancelled_) return kDeviceStopped;  // a Cancel() before fd_ was set
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return kDeviceOk;
  if (errno != EINPROGRESS) return kDeviceUnreachable;
  pollfd p{fd, POLLOUT, 0};
  // A time-out or a poll failure counts as unreachable unless the wake came from Cancel's
  // shutdown.
  if (poll(&p, 1, timeout_ms) <= 0) return cancelled_ ? kDeviceStopped : kDeviceUnreachable;
  int error = 0;
  socklen_t len = sizeof error;
  // SO_ERROR holds the result of the connect that was in progress.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
    return cancelled_ ? kDeviceStopped : kDeviceUnreachable;
  return cancelled_ ? kDeviceStopped : kDeviceOk;
}

int DeviceLink::Send(const cJSON* request) {
  char* printed = cJSON_PrintUnformatted(request);
  if (!printed) return kDeviceBadArgument;
  std::string line(printed);
  cJSON_free(printed);
  line += '\n';
  const int fd = fd_;
  size_t sent = 0;
  while (sent < line.size()) {
    if (cancelled_) return kDeviceStopped;
    // MSG_NOSIGNAL makes a closed peer give an error return rather than SIGPIPE.
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return kDeviceNoAnswer;
      continue;
    }
    return cancelled_ ? kDeviceStopped : kDeviceUnreachable;
  }
  return kDeviceOk;
}

int DeviceLink::Receive(Json* out, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int fd = fd_;
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      const std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      Json parsed(cJSON_ParseWithLength(line.data(), line.size()));
      if (!parsed || !cJSON_IsObject(parsed.get())) return kDeviceBadReply;
      *out = std::move(parsed);
      return kDeviceOk;
    }
    // Reached only when no newline is buffered, so for example 70000 bytes without one end the
    // read.
    if (pending_.size() > kMaxDeviceLine) return kDeviceBadReply;
    if (cancelled_) return kDeviceStopped;
    pollfd p{fd, POLLIN, 0};
    // The deadline is fixed once at the start, so timeout_ms bounds the whole read across many
    // recv calls.
    const int ready = poll(&p, 1, Remaining(end));
    if (cancelled_) return kDeviceStopped;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? kDeviceNoAnswer : kDeviceUnreachable;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A recv of 0 bytes is the peer closing.
    return cancelled_ ? kDeviceStopped : kDeviceUnreachable;
  }
}

void DeviceLink::Cancel() {
  cancelled_ = true;
  const int fd = fd_;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);  // wakes a poll on it; closed by the owner
}

}  // namespace p2ptandu

// The liveness probe.
#include "sdk/device/dev_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

int tcp_connect_nonblock(const char* address, int port) {
  if (!address) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton yields 0 for anything but dotted IPv4, so host names are refused here.
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return -1;
  // SOCK_NONBLOCK lets connect return at once while the handshake goes on.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // The outcome is looked at later by tcp_is_connected.
  (void)connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  // The caller owns the descriptor; the probe keeps it in probe_socket until close_probe.
  return s;
}

int tcp_is_connected(int socket) {
  if (socket < 0) return -1;
  pollfd p{socket, POLLOUT, 0};
  // 100000 nanoseconds: the check never holds up the poll pass, which runs under the table lock,
  // by more than 100 microseconds.
  timespec wait{0, 100 * 1000};
  int n;
  do {
    n = ppoll(&p, 1, &wait, nullptr);
  } while (n < 0 && errno == EINTR);
  // Still connecting counts as not connected, so the caller keeps counting down.
  if (n <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) return 0;
  int error = 0;
  socklen_t length = sizeof(error);
  // SO_ERROR carries a completed connect's failure, such as a refusal.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return 0;
  // A connect refused at once leaves no pending error but no peer either.
  sockaddr_in peer{};
  socklen_t peer_length = sizeof(peer);
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 ? 1 : 0;
}

namespace {

void close_probe(dev_connect* r) {
  if (r->probe_socket != DEV_NO_SOCKET) close(r->probe_socket);
  // Resetting to DEV_NO_SOCKET keeps dev_record_free and the next probe from closing the
  // descriptor again.
  r->probe_socket = DEV_NO_SOCKET;
}

void queue_liveness(ZRHandle handle, dev_connect* r, int code, std::vector<dev_event>* out) {
  // Only a change is queued; last_liveness also decides whether GetServices may be sent.
  if (r->last_liveness == code) return;
  r->last_liveness = code;
  out->push_back(dev_event{r->user, handle, r->serial, code, 0, 0, false, {}});
}

}  // namespace

void dev_probe_start(ZRHandle, dev_connect* r) {
  // With 100 ms passes the probe repeats 60 passes after a result, and a connect is given 50
  // passes.
  r->probe_period_countdown = DEV_PROBE_PERIOD_MS;
  r->probe_connect_countdown = DEV_PROBE_CONNECT_MS;
  r->probe_state = DEV_PROBE_CONNECTING;
  close_probe(r);
  // May be DEV_NO_SOCKET for a host that is not dotted IPv4; the countdown then runs out and
  // unreachable is reported.
  r->probe_socket = tcp_connect_nonblock(r->host, r->port);
}

void dev_probe_check(ZRHandle handle, dev_connect* r, std::vector<dev_event>* out) {
  if (r->probe_socket != DEV_NO_SOCKET && tcp_is_connected(r->probe_socket) == 1) {
    queue_liveness(handle, r, ZR_EV_DEVICE_REACHABLE, out);
    r->probe_state = DEV_PROBE_DONE;
    r->probe_connect_countdown = 0;
    close_probe(r);
    return;
  }
  // Starting from 5000, checks subtract 100 each pass, and the check after the fiftieth reports
  // unreachable.
  if (r->probe_connect_countdown > 0) {
    r->probe_state = DEV_PROBE_WAITING;
    r->probe_connect_countdown -= DEV_PASS_MS;
    return;
  }
  close_probe(r);
  queue_liveness(handle, r, ZR_EV_DEVICE_UNREACHABLE, out);
  r->probe_state = DEV_PROBE_DONE;
}

void dev_probe_tick(ZRHandle handle, dev_connect* r, std::vector<dev_event>* out) {
  if (r->probe_state == DEV_PROBE_CONNECTING || r->probe_state == DEV_PROBE_WAITING) {
    if (r->probe_connect_countdown >= 0) dev_probe_check(handle, r, out);
    return;
  }
  // The period counts down only between probes, never while a connect is pending.
  if (r->probe_period_countdown > 0) {
    r->probe_period_countdown -= DEV_PASS_MS;
    return;
  }
  dev_probe_start(handle, r);
}

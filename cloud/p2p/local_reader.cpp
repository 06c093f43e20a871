#include "cloud/p2p/local_reader.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace p2p {

ClientReadGauge::~ClientReadGauge() {
  if (diag_ >= 0) close(diag_);
}

namespace {
// The two ends of the connection of `s` (the service's end); false when it
// has none.
bool ends_of(SOCKET s, sockaddr_in* own, sockaddr_in* client) {
  socklen_t own_length = sizeof *own, client_length = sizeof *client;
  return getsockname(s, reinterpret_cast<sockaddr*>(own), &own_length) == 0 &&
         getpeername(s, reinterpret_cast<sockaddr*>(client), &client_length) == 0 && own->sin_family == AF_INET;
}
}  // namespace

// The kernel's record of the TCP socket at `local` connected to `remote`;
// false when it has none (or cannot say).
bool ClientReadGauge::describe(const sockaddr_in& local, const sockaddr_in& remote, inet_diag_msg* out) {
  if (diag_ < 0) diag_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag_ < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = ++sequence_;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0U;
  ask.request.id.idiag_sport = local.sin_port;
  ask.request.id.idiag_dport = remote.sin_port;
  ask.request.id.idiag_src[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (send(diag_, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return false;
  // The kernel answers while the request is sent: nothing to wait for. An
  // answer to an earlier question (never in practice) is passed over by its
  // sequence number.
  alignas(nlmsghdr) char answer[1024];
  for (;;) {
    const ssize_t n = recv(diag_, answer, sizeof answer, MSG_DONTWAIT);
    if (n <= 0) return false;
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(h, static_cast<size_t>(n)) || h->nlmsg_seq != sequence_) continue;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))))
      return false;
    std::memcpy(out, NLMSG_DATA(h), sizeof *out);
    return true;
  }
}

int64_t ClientReadGauge::bytes_read_by_client(SOCKET s, uint64_t written) {
  // Unsent first: a byte that moves to the client in between is then counted
  // twice as not read, never as read.
  int unsent = 0;
  if (ioctl(s, SIOCOUTQ, &unsent) != 0 || unsent < 0) return -1;
  sockaddr_in own{}, client{};
  if (!ends_of(s, &own, &client)) return -1;
  const int64_t acknowledged = static_cast<int64_t>(written) - unsent;
  // Without the kernel's answer, what the client's kernel acknowledged.
  inet_diag_msg m;
  return describe(client, own, &m) ? acknowledged - static_cast<int64_t>(m.idiag_rqueue) : acknowledged;
}

bool ClientReadGauge::client_closed(SOCKET s) {
  sockaddr_in own{}, client{};
  inet_diag_msg m;
  // A socket its process closed belongs to no file any more.
  return ends_of(s, &own, &client) && describe(client, own, &m) && m.idiag_inode == 0;
}

}  // namespace p2p

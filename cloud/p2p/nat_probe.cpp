// Finds the kind of NAT in front of the host: three probe sockets ask the
// current server to have a second server answer them; which socket hears the
// answer tells how restrictive the NAT is.
#include <cstring>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
constexpr int kProbeSockets = 3;
constexpr int kProbeRounds = 5;
constexpr int kProbeRoundMs = 100;
constexpr int kNatSymmetric = 5;
constexpr int kNatUnknown = -1;
constexpr char kHello[] = "HELLO";  // sent with its NUL

// Two servers that saw different public ports: the NAT maps per destination.
bool saw_different_ports(const NatClient& c) {
  // Entries with public_port 0 have not answered and are skipped.
  uint16_t first = 0;
  for (const ServerEntry& e : c.table) {
    if (e.public_port == 0) continue;
    if (first == 0) first = e.public_port;
    else if (e.public_port != first) return true;
  }
  return false;
}

// The fastest entry with a measured rtt whose address differs from the current server's. Only the
// address is compared, so another port on the same host is excluded.
const ServerEntry* second_server(const NatClient& c, const sockaddr_in& current) {
  const std::string current_address = address_text(current);
  const ServerEntry* best = nullptr;
  for (const ServerEntry& e : c.table) {
    if (e.rtt_us <= 0 || current_address == e.address) continue;
    if (!best || e.rtt_us < best->rtt_us) best = &e;
  }
  return best;
}

// Up to 5 rounds of the scaled 100 ms. Bit i of the wait's result marks socket i. An answer on
// socket i gives 2 + i, and the lowest socket heard wins: sockets 1 and 2 hearing give 3. Hearing
// socket 0 gives 2, which cannot be beaten, so the rounds stop.
int listen_for_answers(const SOCKET* sockets) {
  int type = 0;
  for (int round = 0; round < kProbeRounds && type != 2 && nat().run.load(); ++round) {
    const int ready = udp_wait(sockets, kProbeSockets, scaled_ms(kProbeRoundMs));
    if (ready < 0) {
      sleep_ms(10);
      continue;
    }
    for (int i = 0; i < kProbeSockets; ++i) {
      if (!(ready & (1 << i))) continue;
      uint8_t buffer[100];
      sockaddr_in from{};
      const int n = udp_receive(sockets[i], buffer, sizeof buffer, &from);
      if (n >= 2 && get_u16(buffer) == kMagic && (type == 0 || 2 + i < type)) type = 2 + i;
    }
  }
  return type;
}
}  // namespace

// Socket 0 sends nothing to the second server, socket 1 sends HELLO to its port + 1 and socket 2
// to its own port. Each then asks the current server to have the second server answer it, tagged
// with its index. Sockets that fail to open are skipped. This blocks the UDP thread for up to
// about half a second, and hearing nothing stores -1.
void nat_probe() {
  NatClient& c = nat();
  if (saw_different_ports(c)) {
    c.nat_type.store(kNatSymmetric);
    return;
  }
  sockaddr_in current{};
  const ServerEntry* chosen = nat_current_server(&current) ? second_server(c, current) : nullptr;
  sockaddr_in chosen_address{};
  if (!chosen || !make_address(chosen->address, chosen->port, &chosen_address)) {
    c.nat_type.store(kNatUnknown);
    return;
  }
  SOCKET sockets[kProbeSockets];
  for (SOCKET& s : sockets) s = udp_open(0);
  for (int i = 0; i < kProbeSockets; ++i) {
    if (sockets[i] == INVALID_SOCKET) continue;
    if (i > 0) {
      sockaddr_in hello_to = chosen_address;
      if (i == 1) hello_to.sin_port = htons(static_cast<uint16_t>(chosen->port + 1));
      p2p_sendto(sockets[i], kHello, sizeof kHello, hello_to);
    }
    uint8_t probe[kNatProbeSize];
    encode_nat_probe(probe, chosen->address, chosen->port, static_cast<uint16_t>(i));
    p2p_sendto(sockets[i], probe, sizeof probe, current);
  }
  const int type = listen_for_answers(sockets);
  for (SOCKET s : sockets)
    if (s != INVALID_SOCKET) closesocket(s);
  c.nat_type.store(type == 0 ? kNatUnknown : type);
}

}  // namespace p2p

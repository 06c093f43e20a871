// Asks the current server whether a peer is online, on a socket of its own.
#include <cstring>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"

using namespace p2p;

namespace {
// Each wait lasts 100 ms (scaled), so `seconds` allows seconds * 10 waits.
constexpr int kRoundMs = 100;
constexpr size_t kAnswerSize = 1500;

// Returns 1 for online, 0 for offline and -1 when the datagram is not a valid query answer. Info
// is copied only when it fits the caller's buffer, and the address and port only when the address
// text parses.
int answer_from(const uint8_t* data, size_t length, uint8_t* info, size_t info_size, char* address,
                size_t address_size, unsigned* port) {
  QueryAnswer a{};
  if (datagram_command(data, length) != kQueryAnswer || !parse_query_answer(data, length, &a)) return -1;
  if (a.online == 0) return 0;
  if (info && a.info_length <= info_size) std::memcpy(info, a.info, a.info_length);
  char parsed[sizeof a.address];
  unsigned parsed_port = 0;
  if (parse_address_port(a.address, parsed, sizeof parsed, &parsed_port)) {
    if (address && address_size) copy_text(address, address_size, parsed);
    if (port) *port = parsed_port;
  }
  return 1;
}
}  // namespace

// Returns -2 when the service's socket is not open or no socket can be made, and -1 for no server,
// no peer id, a failed send, or no answer before the rounds end or `run` turns 0.
int p2p_query_peer(const char* peer_id, int seconds, const std::atomic<int>* run, uint8_t* info,
                   size_t info_size, char* address, size_t address_size, unsigned* port) {
  if (nat().sock.load() == INVALID_SOCKET) return -2;
  sockaddr_in server{};
  if (!peer_id || !nat_current_server(&server)) return -1;
  const SOCKET s = udp_open(0);
  if (s == INVALID_SOCKET) return -2;
  uint8_t query[kQuerySize];
  encode_query(query, peer_id);
  int result = -1;
  if (p2p_sendto(s, query, sizeof query, server) > 0) {
    // `run` is checked before every round, so clearing it ends the wait within about one round.
    for (int round = 0; round < seconds * 10 && (!run || run->load()); ++round) {
      if (udp_wait(&s, 1, scaled_ms(kRoundMs)) <= 0) continue;
      uint8_t buffer[kAnswerSize];
      sockaddr_in from{};
      const int n = udp_receive(s, buffer, sizeof buffer, &from);
      if (n < 0 || !same_endpoint(from, server)) continue;  // only the server answers
      result = answer_from(buffer, static_cast<size_t>(n), info, info_size, address, address_size, port);
      break;
    }
  }
  // The socket is closed on every path after it was opened.
  closesocket(s);
  return result;
}

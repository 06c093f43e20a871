// Every parser of P2P datagrams, and chunk reassembly across datagrams.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cloud/p2p/chunk_assembler.h"
#include "cloud/p2p/peer_messages.h"
#include "cloud/p2p/server_messages.h"
#include "cloud/p2p/wire.h"

using namespace p2p;

// Runs the same bytes through every parser, each with zero-initialised output, so a sanitizer
// flags any read or write outside the datagram or the result structs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static so that partial chunks stay across inputs.
  static auto assembler = std::make_unique<ChunkAssembler>();
  // Parsers may decrypt in place: give them a copy of exactly what arrived.
  std::vector<uint8_t> copy(data, data + size);
  // Every parser below gets the same buffer, so later parsers see whatever earlier ones changed in
  // place.
  uint8_t* d = copy.data();
  PingAnswer ping{};
  parse_ping_answer(d, size, &ping);
  uint32_t word = 0;
  parse_keepalive_answer(d, size, &word);
  SessionState state{};
  parse_session_state(d, size, &state);
  char id[kIdField];
  parse_set_id(d, size, id);
  QueryAnswer query{};
  // The address and port are only split from a query answer that parsed.
  if (parse_query_answer(d, size, &query)) {
    char address[36];
    unsigned port;
    parse_address_port(query.address, address, sizeof address, &port);
    // Touching the last byte makes an info_length past the info field show up as an out-of-bounds
    // read.
    volatile uint8_t sink = query.info_length ? query.info[query.info_length - 1] : 0;
    (void)sink;
  }
  LoginAnswer login{};
  parse_login_answer(d, size, &login);
  CheckedAnswer checked{};
  parse_checked_answer(d, size, &checked);
  Connect connect{};
  parse_connect(d, size, &connect);
  Punch punch{};
  parse_punch(d, size, &punch);
  PeerDatagram datagram{};
  // This checks the peer datagram's length against its data in the same way.
  if (parse_peer_datagram(d, size, &datagram) && datagram.length) {
    volatile uint8_t sink = datagram.data[datagram.length - 1];
    (void)sink;
  }
  ChunkBitmap bitmap{};
  parse_chunk_bitmap(d, size, &bitmap);
  parse_peer_answer(d, size, &word);
  RelayProbe relay{};
  parse_relay_probe(d, size, &relay);
  const char* body = nullptr;
  size_t body_length = 0;
  // The list parser gets its own fresh copy rather than the shared buffer.
  std::vector<uint8_t> list(data, data + size);
  if (parse_list(list.data(), size, &body, &body_length) && body_length) {
    volatile char sink = body[body_length - 1];
    (void)sink;
  }
  // Reassembly keeps its state across inputs, as a session does across datagrams.
  std::vector<uint8_t> chunk(data, data + size);
  // The assembler gets a fresh copy, untouched by the parsers above.
  assembler->on_chunk(chunk.data(), size);
  if (assembler->complete()) {
    // This is only read once complete, and it checks that length() stays within data().
    volatile uint8_t sink = assembler->data()[assembler->length() - 1];
    (void)sink;
  }
  return 0;
}

/*
 * Encodes the client's datagrams to the NAT server and parses its answers. Each is a 4-byte
 * command header followed by fields at fixed offsets. The parts carrying the access key, the id or
 * a check text are encrypted in place with the TEA helpers, which are given the datagram start as
 * their last argument. Answers are decrypted from a copy, so the input stays as it was, except in
 * parse_list, which decrypts in place. Variable-length encoders take the room of the output buffer
 * and return 0 when the message would not fit.
 */
#include "cloud/p2p/server_messages.h"

#include <cstdio>
#include <cstring>

#include "cloud/p2p/tea.h"
#include "cloud/p2p/wire.h"

namespace p2p {

size_t encode_ping(uint8_t out[12], uint32_t seconds, uint32_t microseconds) {
  put_header(out, kPing);
  put_u32(out + 4, seconds);
  put_u32(out + 8, microseconds);
  return 12;
}

bool parse_ping_answer(const uint8_t* data, size_t length, PingAnswer* out) {
  if (length < kPingAnswerSize) return false;
  get_text(data + 4, kAddrField, out->address);
  out->port = get_u16(data + 20);
  out->seconds = get_u32(data + 24);
  out->microseconds = get_u32(data + 28);
  return true;
}

// Zeroing first fills any bytes of the address field that put_text leaves.
size_t encode_ping_answer(uint8_t out[32], const PingAnswer& in) {
  std::memset(out, 0, kPingAnswerSize);
  put_header(out, kPingAnswer);
  put_text(out + 4, kAddrField, in.address);
  put_u16(out + 20, in.port);
  put_u32(out + 24, in.seconds);
  put_u32(out + 28, in.microseconds);
  return kPingAnswerSize;
}

bool parse_keepalive_answer(const uint8_t* data, size_t length, uint32_t* interval) {
  if (length < 8) return false;
  *interval = get_u32(data + 4);
  return true;
}

bool parse_session_state(const uint8_t* data, size_t length, SessionState* out) {
  if (length < 12) return false;
  out->session = get_u32(data + 4);
  // The state word is read as signed, so negative states come through.
  out->state = static_cast<int32_t>(get_u32(data + 8));
  return true;
}

bool parse_set_id(const uint8_t* data, size_t length, char id[kIdField]) {
  if (length <= 4) return false;
  // An id ends at the first zero, at the datagram's end or after kIdField - 1 bytes, whichever
  // comes first; an empty id fails.
  const size_t available = length - 4 < kIdField - 1 ? length - 4 : kIdField - 1;
  const size_t n = strnlen(reinterpret_cast<const char*>(data + 4), available);
  std::memcpy(id, data + 4, n);
  id[n] = '\0';
  return n > 0;
}

size_t encode_query(uint8_t out[kQuerySize], const char* peer_id) {
  put_header(out, kQuery);
  put_text(out + 4, kIdField, peer_id);
  return kQuerySize;
}

bool parse_query_answer(const uint8_t* data, size_t length, QueryAnswer* out) {
  if (length < kQueryAnswerHead) return false;
  get_text(data + 4, kIdField, out->id);
  out->online = get_u32(data + 104);
  get_text(data + 108, sizeof out->address, out->address);
  out->info_length = get_u32(data + 144);
  // The declared info length must fit in the bytes after the fixed head.
  if (out->info_length > length - kQueryAnswerHead) return false;
  out->info = data + kQueryAnswerHead;
  return true;
}

bool parse_address_port(const char* text, char* address, size_t address_size, unsigned* port) {
  // The address buffer must hold 2 to 128 bytes.
  if (!text || address_size < 2 || address_size > 128) return false;
  char format[32];
  // Builds a format such as "%15[0-9,.]:%u" for a 16-byte buffer, so sscanf writes at most 15
  // characters and a terminator. The address may hold only digits, dots and commas.
  std::snprintf(format, sizeof format, "%%%zu[0-9,.]:%%u", address_size - 1);
  unsigned value = 0;
  if (std::sscanf(text, format, address, &value) != 2) return false;
  // Port values above 65535 are refused.
  if (value > 65535) return false;
  *port = value;
  return true;
}

namespace {
// Header, three words, then room for the encrypted part: refuses when the
// buffer is too small.
bool fits(size_t room, size_t needed) { return room >= needed; }
}  // namespace

size_t encode_login(uint8_t* out, size_t room, uint32_t time, uint32_t random1, uint32_t random2,
                    const char* access_key, const char* own_id) {
  const size_t id_length = strnlen(own_id, kIdField - 1);
  // A 16-byte head, then the encrypted key block up to 48, then the id and its zero.
  const size_t length = 49 + id_length;
  if (!fits(room, length)) return 0;
  std::memset(out, 0, length);
  put_header(out, kLogin);
  put_u32(out + 4, time);
  put_u32(out + 8, random1);
  put_u32(out + 12, random2);
  put_text(out + 16, kAccessKeyField, access_key);
  // The key block is encrypted before the id is written, so the id stays plain.
  tea_encrypt_body(out + 16, kAccessKeyField, out);
  std::memcpy(out + 48, own_id, id_length);
  out[48 + id_length] = 0;
  return length;
}

bool parse_login_answer(const uint8_t* data, size_t length, LoginAnswer* out) {
  if (length < kLoginAnswerSize) return false;
  out->result = get_u32(data + 4);
  out->interval = get_u32(data + 8);
  out->server_time = get_u32(data + 12);
  uint8_t block[kAccessKeyField];
  std::memcpy(block, data + 16, sizeof block);
  tea_decrypt_body(block, sizeof block, data);
  get_text(block, sizeof block, out->key);
  return true;
}

size_t encode_register(uint8_t* out, size_t room, uint32_t time, uint32_t random, const char* own_id) {
  const size_t id_length = strnlen(own_id, kIdField - 1);
  // A 16-byte head, a 20-byte text of the random number, then the id and its zero from 36.
  const size_t length = 37 + id_length;
  // The encrypted span (24 bytes from 16) may reach past a short id.
  if (!fits(room, length > 40 ? length : 40)) return 0;
  // Zeroing at least 40 bytes keeps the encrypted span defined when the id is shorter than 4
  // bytes.
  std::memset(out, 0, length > 40 ? length : 40);
  put_header(out, kRegister);
  put_u32(out + 4, time);
  put_u32(out + 8, kProtocolVersion);
  put_u32(out + 12, random);
  char text[20];
  std::snprintf(text, sizeof text, "%u", random);
  put_text(out + 16, 20, text);
  std::memcpy(out + 36, own_id, id_length);
  out[36 + id_length] = 0;
  // Encryption comes last, so it covers the random text and the first 4 bytes at 36, which belong
  // to the id.
  tea_encrypt_body(out + 16, 24, out);
  return length;
}

bool parse_checked_answer(const uint8_t* data, size_t length, CheckedAnswer* out) {
  if (length < kCheckedAnswerSize) return false;
  out->flag = get_u32(data + 4);
  out->interval = get_u32(data + 8);
  out->check = get_u32(data + 12);
  uint8_t block[24];
  std::memcpy(block, data + 16, sizeof block);
  tea_decrypt_body(block, sizeof block, data);
  char text[sizeof block + 1];
  get_text(block, sizeof block, text);
  char expected[16];
  // The answer matches only when the decrypted text is the decimal form of check; for example,
  // check 1234 needs the text "1234".
  std::snprintf(expected, sizeof expected, "%u", out->check);
  out->matches = std::strcmp(text, expected) == 0;
  return true;
}

size_t encode_report(uint8_t* out, size_t room, uint32_t time, uint32_t random, const char* own_id,
                     const char* server_host, const char* current_server, int current_port) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%s|%s|%s|%d", own_id, server_host, current_server,
                              current_port);
  // Text that failed or was cut short is refused rather than sent truncated.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return 0;
  // The body is the text with its zero, padded by tea_padded; the padding stays zero from the
  // memset.
  const size_t body = tea_padded(static_cast<size_t>(n) + 1);
  if (!fits(room, 16 + body)) return 0;
  std::memset(out, 0, 16 + body);
  put_header(out, kReport);
  put_u32(out + 4, time);
  put_u32(out + 8, kProtocolVersion);
  put_u32(out + 12, random);
  std::memcpy(out + 16, text, static_cast<size_t>(n) + 1);
  tea_encrypt_body(out + 16, body, out);
  return 16 + body;
}

size_t encode_nat_probe(uint8_t out[kNatProbeSize], const char* address, uint16_t port, uint16_t index) {
  put_header(out, kNatProbe);
  put_text(out + 4, kAddrField, address);
  put_u16(out + 20, port);
  put_u16(out + 22, index);
  return kNatProbeSize;
}

size_t encode_keepalive(uint8_t* out, size_t room, uint32_t time, uint32_t nat_type, const char* own_id) {
  const size_t id_length = strnlen(own_id, kIdField - 1);
  // The encrypted length is stored at 16, and the id is zero-padded up to it.
  const size_t encrypted = tea_padded(id_length + 1);
  if (!fits(room, 20 + encrypted)) return 0;
  std::memset(out, 0, 20 + encrypted);
  put_header(out, kKeepalive);
  put_u32(out + 4, time);
  put_u32(out + 8, kProtocolVersion);
  put_u32(out + 12, nat_type);
  put_u32(out + 16, static_cast<uint32_t>(encrypted));
  std::memcpy(out + 20, own_id, id_length);
  tea_encrypt_body(out + 20, encrypted, out);
  return 20 + encrypted;
}

size_t encode_list_request(uint8_t out[kListRequestSize], uint32_t time) {
  put_header(out, kListRequest);
  put_u32(out + 4, time);
  put_u16(out + 8, 1);
  put_u16(out + 10, 50);
  return kListRequestSize;
}

bool parse_list(uint8_t* data, size_t length, const char** body, size_t* body_length) {
  if (length < 20) return false;
  const size_t declared = get_u32(data + 16);
  // Only whole 8-byte blocks that arrived are decrypted, whatever the declared length claims. For
  // example, declared 30 with 20 bytes after the head: 4 blocks are wanted, 2 arrived, and 16
  // bytes are decrypted and reported.
  const size_t arrived_blocks = (length - 20) / 8;
  size_t blocks = (declared + 7) / 8;
  if (blocks > arrived_blocks) blocks = arrived_blocks;
  // A zero declared length leaves the bytes untouched and reports an empty body.
  if (declared != 0) tea_decrypt_body(data + 20, blocks * 8, data);
  *body = reinterpret_cast<const char*>(data + 20);
  *body_length = declared < blocks * 8 ? declared : blocks * 8;
  return true;
}

}  // namespace p2p

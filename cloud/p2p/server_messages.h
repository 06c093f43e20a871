#pragma once
// Datagrams between the client and its NAT server (and the report server).
// Encoders write into `out` and return the datagram length; parsers return
// false for a datagram too short for its layout.
#include <cstddef>
#include <cstdint>

namespace p2p {

enum ServerCommand : uint16_t {
  kPing = 1000,
  kPingAnswer = 1001,
  kKeepaliveAnswer = 1003,
  kConnect = 1004,
  kSessionState = 1005,
  kSetId = 1007,
  kQuery = 1010,
  kQueryAnswer = 1011,
  kLogin = 1012,
  kLoginAnswer = 1013,
  kRegister = 1014,
  kRegisterAnswer = 1015,
  kReport = 1016,
  kReportAnswer = 1017,
  kNatProbe = 1018,
  kKeepalive = 1021,
  kKeepaliveAnswer2 = 1022,
  kListRequest = 5001,
  kList = 5002,
};

constexpr size_t kIdField = 100;
constexpr size_t kAddrField = 16;
constexpr size_t kAccessKeyField = 32;
constexpr uint32_t kProtocolVersion = 35;

size_t encode_ping(uint8_t out[12], uint32_t seconds, uint32_t microseconds);

struct PingAnswer {
  char address[kAddrField];
  uint16_t port;
  uint32_t seconds, microseconds;
};
constexpr size_t kPingAnswerSize = 32;
bool parse_ping_answer(const uint8_t* data, size_t length, PingAnswer* out);
size_t encode_ping_answer(uint8_t out[32], const PingAnswer& in);

// 1003 and 1022.
bool parse_keepalive_answer(const uint8_t* data, size_t length, uint32_t* interval);

struct SessionState {
  uint32_t session;
  int32_t state;
};
bool parse_session_state(const uint8_t* data, size_t length, SessionState* out);

// 1007: the id is copied from what arrived, at most 99 characters.
bool parse_set_id(const uint8_t* data, size_t length, char id[kIdField]);

constexpr size_t kQuerySize = 104;
size_t encode_query(uint8_t out[kQuerySize], const char* peer_id);

struct QueryAnswer {
  char id[kIdField];
  uint32_t online;
  char address[36];
  uint32_t info_length;   // as carried; info holds that many bytes
  const uint8_t* info;    // points into the datagram
};
constexpr size_t kQueryAnswerHead = 148;
bool parse_query_answer(const uint8_t* data, size_t length, QueryAnswer* out);

// "%[0-9,.]:%u" with widths: the address part (at most address_size - 1
// characters of digits, commas and dots) and the port. False when it does not
// parse.
bool parse_address_port(const char* text, char* address, size_t address_size, unsigned* port);

// 1012: needs 49 + strlen(id) + 7 bytes of room (padding of the key block).
size_t encode_login(uint8_t* out, size_t room, uint32_t time, uint32_t random1, uint32_t random2,
                    const char* access_key, const char* own_id);

struct LoginAnswer {
  uint32_t result, interval, server_time;
  char key[kAccessKeyField + 1];  // the decrypted text
};
constexpr size_t kLoginAnswerSize = 48;
bool parse_login_answer(const uint8_t* data, size_t length, LoginAnswer* out);

// 1014: the id goes at 36, then 24 bytes from 16 are encrypted in body mode;
// the length is 37 + strlen(id).
size_t encode_register(uint8_t* out, size_t room, uint32_t time, uint32_t random, const char* own_id);

// 1015 and 1017: flag, interval and check value; `matches` tells whether the
// decrypted decimal text equals the check value.
struct CheckedAnswer {
  uint32_t flag, interval, check;
  bool matches;
};
constexpr size_t kCheckedAnswerSize = 40;
bool parse_checked_answer(const uint8_t* data, size_t length, CheckedAnswer* out);

// 1016: "%s|%s|%s|%d" with its NUL, padded to whole blocks and encrypted.
size_t encode_report(uint8_t* out, size_t room, uint32_t time, uint32_t random, const char* own_id,
                     const char* server_host, const char* current_server, int current_port);

constexpr size_t kNatProbeSize = 24;
size_t encode_nat_probe(uint8_t out[kNatProbeSize], const char* address, uint16_t port, uint16_t index);

// 1021: the own id with its NUL, padded to whole blocks and encrypted.
size_t encode_keepalive(uint8_t* out, size_t room, uint32_t time, uint32_t nat_type, const char* own_id);

constexpr size_t kListRequestSize = 12;
size_t encode_list_request(uint8_t out[kListRequestSize], uint32_t time);

// 5002: decrypts in place, in whole blocks that arrived, and points `body` at
// the text (body_length bytes, not terminated).
bool parse_list(uint8_t* data, size_t length, const char** body, size_t* body_length);

}  // namespace p2p

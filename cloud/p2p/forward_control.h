#pragma once
// Control messages of forwarded connections: one reliable 24-byte message on
// stream 0xFFFF, 16-bit fields in network byte order.
#include <cstddef>
#include <cstdint>

namespace p2p {

constexpr int kControlStream = 0xFFFF;
constexpr int kControlOpen = 0xFF01;
constexpr int kControlClose = 0xFF02;
constexpr size_t kControlSize = 24;
constexpr size_t kTargetHostField = 20;

// Open: connection id, target host (20 bytes, NUL padded), target port.
// Close: the connection id, the rest zero.
void encode_control(uint8_t* out, int flag, uint16_t id, const char* host, uint16_t port);
// The connection id a control message names; false when it is too short.
bool control_connection(const uint8_t* data, size_t length, uint16_t* id);

// Sends one control message on a session slot; true when it went (and was
// acknowledged, when `wait`).
bool send_control(int slot, int flag, uint16_t id, const char* host, uint16_t port, bool wait);

}  // namespace p2p

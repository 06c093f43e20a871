/*
 * Builds, parses and sends fixed 24-byte control messages. Bytes 0–1 carry the connection id, high
 * byte first. An open also carries the host in bytes 2–21 and the port in 22–23. send_control
 * encodes then hands the message to the session's reliable send on the control stream.
 */
#include "cloud/p2p/forward_control.h"

#include <cstring>

#include "cloud/p2p/p2p.h"

namespace p2p {

void encode_control(uint8_t* out, int flag, uint16_t id, const char* host, uint16_t port) {
  std::memset(out, 0, kControlSize);
  out[0] = static_cast<uint8_t>(id >> 8);
  out[1] = static_cast<uint8_t>(id);
  // A close, or any flag other than open, keeps everything after the id zero.
  if (flag != kControlOpen) return;
  // At most 19 bytes are copied, so the host field always keeps a NUL from the memset.
  if (host) std::memcpy(out + 2, host, strnlen(host, kTargetHostField - 1));
  out[22] = static_cast<uint8_t>(port >> 8);
  out[23] = static_cast<uint8_t>(port);
}

bool control_connection(const uint8_t* data, size_t length, uint16_t* id) {
  if (!data || length < 2) return false;
  *id = static_cast<uint16_t>((data[0] << 8) | data[1]);
  return true;
}

bool send_control(int slot, int flag, uint16_t id, const char* host, uint16_t port, bool wait) {
  uint8_t message[kControlSize];
  encode_control(message, flag, id, host, port);
  // Succeeds only when the send reports all 24 bytes.
  return p2p_peer_send(slot, kControlStream, flag, message, kControlSize, wait ? 1 : 0) ==
         static_cast<int>(kControlSize);
}

}  // namespace p2p

#pragma once
// Test hooks of the P2P service. Not for production use.
#include <cstdint>

namespace p2p::test {

// Divides every interval and wait of the service (and of the forwarding
// layer's reattempts) by `scale` (1 restores real time). Set it before the
// service starts.
void SetTimeScale(double scale);
double TimeScale();
// Moves the service's clock by `milliseconds` (negative: the clock goes back).
void SetWallClockOffset(int64_t milliseconds);
// Replaces the host's own IPv4 address list (comma separated) that the service
// reports and compares with; null restores the real interfaces.
void SetLocalAddresses(const char* list);
// The local ports of a slot's main and relay socket; false when the slot is
// not in use.
bool SlotPorts(int slot, uint16_t* main_port, uint16_t* relay_port);
// True when the slot is free to be taken again.
bool SlotFree(int slot);
// Sets the forwarding layer's connection-id counter (the next id is value + 1,
// or 1 after 0xFFFE).
void SetConnectionCounter(uint16_t value);
// Mappings open right now.
int MappingCount();
// Bytes of peer data the connection with that id holds for its local socket,
// or -1 when no such connection is in the list.
int64_t QueuedForConnection(uint16_t id);
// Whether the connection with that id has a queue that refuses the peer's
// data (full for the next message; how full depends on where that message
// would wrap); false too when no such connection is in the list.
bool RefusingForConnection(uint16_t id);

}  // namespace p2p::test

#pragma once
// The liveness probe: a non-blocking TCP connect to the device's port, looked
// at once per poll pass; only changes of reachability are reported.
#include <vector>

#include "ZROnvif.h"
#include "sdk/device/dev_connect.h"
#include "sdk/device/dev_events.h"

// Run by the poll pass with the table lock held; events are queued on `out`.
void dev_probe_tick(ZRHandle handle, dev_connect* record, std::vector<dev_event>* out);
void dev_probe_start(ZRHandle handle, dev_connect* record);
void dev_probe_check(ZRHandle handle, dev_connect* record, std::vector<dev_event>* out);

// A non-blocking TCP socket with a connect started to the dotted IPv4 address
// (no name resolution); returned whatever the connect said. -1 when no socket
// could be made or the address is not dotted IPv4.
int tcp_connect_nonblock(const char* address, int port);
// Waits at most 100 microseconds for the socket to become writable: 1 when it
// did and has no pending error, else 0; -1 for "no socket" (-1).
int tcp_is_connected(int socket);

#pragma once
// What the device layer needs of the P2P side (peer queries, the client
// manager's tunnels, PTZ as a device command), installed by the layer above
// at library start. Without them a device given a peer id keeps no tunnel and
// PTZ on it answers 501.
#include <cstdint>

#include "ZROnvif.h"

struct dev_p2p_hooks {
  int (*peer_online)(const char* peer_id);
  // A tunnel to the device-command port, or 0.
  intptr_t (*open_tunnel)(const char* peer_id, const char* user, const char* password);
  void (*close_tunnel)(intptr_t tunnel);
  // 0 when the command was written, else a failure code.
  int (*ptz)(intptr_t tunnel, int channel, int stream, int command, int speed);
  // Ends and forgets the device's device-command worker, if it has one.
  void (*end_worker)(ZRHandle handle);
  // The device now holds the tunnel: a connection it missed is reported again.
  void (*tunnel_taken)(intptr_t tunnel);
};

void dev_set_p2p_hooks(const dev_p2p_hooks* hooks);
const dev_p2p_hooks* dev_p2p();

#pragma once
// Devices reached through a P2P tunnel of the client manager, by peer id, and
// the worker per device that sends one device command once the tunnel is up
// and reports its result (0x10000018 device information, 0x1000001c bind).
#include <cstdint>

#include "ZROnvif.h"

// The tunnel handle of the new device, 0 when no tunnel could be opened.
ZRHandle ONVIF_EASY_CreateDeviceP2P(const char* peer_id, const char* host, int port, const char* user,
                           const char* password);
// 0 started; -1 unknown handle, a worker that runs already, or (bind) a
// device name over 241 characters.
int ONVIF_EASY_StartGetDeviceInfo(ZRHandle handle);
int ONVIF_EASY_StartBindUserDirect(ZRHandle handle, const char* device_name);
// Stops the worker, closes the tunnel and frees the device: 0. Called from
// the worker's own callback, the worker ends and frees after it returns.
int ONVIF_EASY_StopDeviceWorker(ZRHandle handle);
// The same: a worker that runs is stopped first.
int ONVIF_EASY_ReleaseDeviceP2P(ZRHandle handle);
// Ends the device's worker and forgets it (the device's own release calls
// it); from the worker's own callback the worker only ends after it returns.
void p2p_device_end_worker(ZRHandle handle);
// Stops every worker (library stop).
void p2p_device_release_all();

// The client manager's tunnel-event callback of the device layer: a tunnel
// state (256) of a P2P device sets its connected flag and reaches the
// application; log lines are ignored. 0, or -1 for an unknown tunnel.
int p2p_state_callback(void* user, struct clientmgr* manager, int code, intptr_t tunnel, int state,
                       const char* data, int length);

// Gives the device layer its P2P calls (peer query, tunnels, PTZ).
void p2p_device_install_hooks();

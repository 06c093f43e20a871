#pragma once
// The per-device record of the device layer and the codes it uses.
#include <cstdint>

#include "ZROnvif.h"
#include "platform/win32/types.h"

// Configuration states.
constexpr int DEV_CONFIG_NONE = 0;
constexpr int DEV_CONFIG_RUNNING = 1;
constexpr int DEV_CONFIG_DONE = 2;

// Request states.
constexpr int DEV_REQ_SEND = 1;
constexpr int DEV_REQ_WAIT_RESEND = 2;
constexpr int DEV_REQ_ANSWERED = 3;
constexpr int DEV_REQ_SENT = 4;

// Probe states.
constexpr int DEV_PROBE_NONE = 0;
constexpr int DEV_PROBE_CONNECTING = 1;
constexpr int DEV_PROBE_WAITING = 2;
constexpr int DEV_PROBE_DONE = 3;

// Timers, counted in poll passes of DEV_PASS_MS.
constexpr int DEV_PASS_MS = 100;
constexpr int DEV_REQUEST_TIMEOUT_MS = 5000;
constexpr int DEV_PROBE_CONNECT_MS = 5000;
constexpr int DEV_PROBE_PERIOD_MS = 6000;

constexpr int DEV_NO_SOCKET = -1;

struct onvif_devctx;

struct dev_connect {
  int config_state;
  int current_op;
  int result;
  int request_state;
  int last_error;
  int request_timer;
  int probe_state;
  int probe_socket;  // DEV_NO_SOCKET when none is open
  int probe_connect_countdown;
  int probe_period_countdown;
  int last_liveness;
  void* user;
  onvif_devctx* ctx;
  void* tunnel;
  int tunnel_connected;
  int connect_or_stop;
  HANDLE worker;
  char host[64];
  uint16_t port;
  char user_name[32];
  char password[32];
  char peer_id[64];
  char device_name[242];
  int p2p;
  int op_arg[2];  // 20203: the PTZ configuration index; 11501: channel and stream

  // Not part of the device's state: a serial that tells this record from a
  // later one under the same handle, and the count of reply handlers applying
  // a reply to it (a release waits for them).
  uint64_t serial;
  int busy;
};

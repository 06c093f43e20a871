#pragma once
// Network channels: a connection record whose connection operations are
// chosen by type (0 direct TCP, 1 a local port forwarded by the P2P service);
// sending and receiving are the same for both types.
#include <atomic>
#include <mutex>
#include <cstdint>

#include "platform/sockets/winsock.h"

struct netchan;

using netchan_state_fn = void (*)(netchan* channel, int state);

// The connection operations of one channel type.
struct netchan_ops {
  int (*init)(netchan* channel);       // 0, or -1 when sockets cannot start
  void (*cleanup)(netchan* channel);   // one per successful init
  int (*connect)(netchan* channel);    // 0 or a negative code; waits for the result
  int (*close)(netchan* channel);
  int (*is_connected)(netchan* channel);
  // Optional: starts a connect without waiting for it. 0 connected, 1 under
  // way (the stored socket turns writable when it ends; its SO_ERROR tells the
  // result), or a negative code (no socket left). Null: only connect is used.
  int (*connect_start)(netchan* channel);
};

constexpr uint32_t NETCHAN_TCP = 0;
constexpr uint32_t NETCHAN_P2P = 1;

struct netchan {
  void* owner = nullptr;  // free word for the creator
  uint32_t type = 0;
  char host[64] = {};
  uint16_t port = 0;
  char peer_id[64] = {};
  std::atomic<SOCKET> sock{INVALID_SOCKET};
  int mapping = -1;  // type 1: the forwarded local port
  // type 1: retry counter, tick counter and last mapping state of the tunnel monitor
  int monitor_retries = 0;
  int monitor_ticks = 0;
  int monitor_state = 0;
  std::atomic<uint32_t> closed{0};  // 1 after close; loops of the HTTP client stop on it
  std::atomic<netchan_state_fn> state_callback{nullptr};
  int (*init)(netchan*) = nullptr;
  void (*cleanup)(netchan*) = nullptr;
  int (*connect)(netchan*) = nullptr;
  int (*close)(netchan*) = nullptr;
  int (*is_connected)(netchan*) = nullptr;
  int (*connect_start)(netchan*) = nullptr;
  int (*send)(netchan*, const void*, int) = nullptr;
  int (*recv)(netchan*, void*, int) = nullptr;
  int (*recv_timeout)(netchan*, void*, int, int) = nullptr;
  bool started = false;  // init succeeded; cleanup is owed
  // type 1: held by a device command for its send and reply wait, and by
  // whoever closes the channel or changes its socket.
  std::mutex io_lock;
};

// Installs the operations of type 1 (null removes them); 0, or -1 for any
// other type. Channels created before keep the operations they were given.
int netchan_register_type(uint32_t type, const netchan_ops* ops);

// A new channel, its init already called; null for an unknown or unregistered
// type, a host or peer id of 64 characters or more, failed init, or no memory.
// An empty or null host becomes "127.0.0.1".
netchan* netchan_create(uint32_t type, const char* host, int port, const char* peer_id);
// close, cleanup, free, and clear *channel; null is ignored.
void netchan_destroy(netchan** channel);
int netchan_set_state_callback(netchan* channel, netchan_state_fn callback);

// Type-0 operations.
int netchan_tcp_init(netchan* channel);
void netchan_tcp_cleanup(netchan* channel);
int netchan_tcp_connect(netchan* channel);
int netchan_tcp_connect_start(netchan* channel);
int netchan_tcp_close(netchan* channel);
int netchan_tcp_is_connected(netchan* channel);

// Common operations: one send / one receive (0 peer closed, -1 error).
int netchan_send(netchan* channel, const void* data, int length);
int netchan_recv(netchan* channel, void* buffer, int size);
// Receives until the peer has been quiet for ms, closed, or size - 1 bytes
// are held; the data is NUL-terminated. The byte count, or -1 when the last
// wait or receive failed.
int netchan_recv_timeout(netchan* channel, void* buffer, int size, int ms);

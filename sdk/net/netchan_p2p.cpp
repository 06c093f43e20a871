#include "sdk/net/netchan_p2p.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/p2pnat.h"
#include "cloud/p2p/udp.h"
#include "platform/win32/never_destroyed.h"
#include "platform/win32/time.h"
#include "sdk/net/net_socket.h"
#include "platform/settings/zronvif_settings.h"

namespace {

constexpr int kNatServerPort = 8000;
constexpr int kServiceWaits = 50;
constexpr int kStepMs = 100;
constexpr int kMonitorPeriodMs = 1000;
constexpr int kTicksBeforeReopen = 10;
constexpr int kReopens = 3;
constexpr char kLoopback[] = "127.0.0.1";

struct Monitor {
  std::mutex lock;  // the list; held for a whole pass
  std::set<netchan*> channels;
  std::atomic<int> run{0};
  std::mutex wake_lock;  // the run flag's changes, for the wait between passes
  std::condition_variable wake;
  std::thread thread;
  std::mutex lifecycle;  // start and stop of the thread and of the service
  // Between the monitor's start and stop: first uses may start things. Set
  // under the lifecycle lock and the wake lock, so that its end wakes the
  // callers waiting for the service.
  std::atomic<bool> in_use{false};
};
// Never destroyed: its thread may still run while a process exits without the
// library's stop.
NeverDestroyed<Monitor> g_monitor_storage;
Monitor& g_monitor = *g_monitor_storage;

struct NatServer {
  std::string host;
  int port = kNatServerPort;
};

// The P2P_SERVER setting, "host" or "host:port"; an empty value names no
// server, as when it is unset.
NatServer nat_server() {
  NatServer server{zr_setting("P2P_SERVER", true)};
  const size_t colon = server.host.rfind(':');
  if (colon != std::string::npos) {
    const int given = std::atoi(server.host.c_str() + colon + 1);
    if (given > 0 && given <= 0xFFFF) server.port = given;
    server.host.resize(colon);
  }
  return server;
}

// A server under ".invalid" (the unconfigured default) is never looked up and
// never answers: the service would only keep its threads busy for nothing.
bool nat_server_configured() { return !p2p::is_invalid_name(nat_server().host); }

const netchan_ops kOps = {netchan_p2p_init,         netchan_p2p_cleanup, netchan_p2p_connect,
                          netchan_p2p_close,        netchan_p2p_is_connected, nullptr};

void report(netchan* c, int state) {
  if (netchan_state_fn fn = c->state_callback.load()) fn(c, state);
}

// Connects the local socket to the forwarded port: 0 or a negative code.
int connect_local(netchan* c) {
  SOCKET s = net_socket(NET_SOCK_STREAM);
  if (s < 0) return s;
  const int rc = net_connect(s, kLoopback, c->mapping);
  if (rc != 0) {
    if (rc != NET_ERR_CONNECT) net_closesocket(s);
    return rc;
  }
  std::lock_guard<std::mutex> io(c->io_lock);
  const SOCKET old = c->sock.exchange(s);
  if (old != INVALID_SOCKET) net_closesocket(old);
  c->closed.store(0);
  return 0;
}

void drop_socket(netchan* c) {
  std::lock_guard<std::mutex> io(c->io_lock);
  const SOCKET old = c->sock.exchange(INVALID_SOCKET);
  if (old != INVALID_SOCKET) net_closesocket(old);
}

void visit(netchan* c) {
  const int s = p2p_mapping_state(c->mapping, nullptr);
  if (s != c->monitor_state) {
    c->monitor_state = s;
    c->monitor_ticks = 0;
    if (s != 1) {
      drop_socket(c);
      return;
    }
    const int rc = connect_local(c);
    report(c, rc == 0 ? 1 : rc);  // a failed connect reports its own code
    return;
  }
  if (s == 1) {
    c->monitor_ticks = 0;
    // A local connect that failed is tried again while the session stays up.
    if (c->sock.load() == INVALID_SOCKET) {
      const int rc = connect_local(c);
      if (rc == 0) report(c, 1);
    }
    return;
  }
  if (++c->monitor_ticks <= kTicksBeforeReopen) return;
  if (++c->monitor_retries > kReopens) {
    report(c, s);
    return;
  }
  const int port = p2p_open_mapping(c->peer_id, c->host, c->port, 0);
  if (port <= 0) {
    --c->monitor_retries;  // kept as it was; tried again next round
    return;
  }
  p2p_close_mapping(c->mapping);
  c->mapping = port;
  c->monitor_ticks = 0;
}

void monitor_thread() {
  while (g_monitor.run.load()) {
    {
      std::lock_guard<std::mutex> hold(g_monitor.lock);
      for (netchan* c : g_monitor.channels) visit(c);
    }
    // The P2P service's time scale (tests shorten it) applies to the period too.
    const auto period = std::chrono::milliseconds(p2p::scaled_ms(kMonitorPeriodMs));
    std::unique_lock<std::mutex> hold(g_monitor.wake_lock);
    g_monitor.wake.wait_for(hold, period, [] { return !g_monitor.run.load(); });
  }
}

// With the lifecycle lock held.
void start_monitor_thread() {
  if (g_monitor.thread.joinable()) return;
  g_monitor.run.store(1);
  g_monitor.thread = std::thread(monitor_thread);
}

void start_service_locked() {
  if (p2p_status() != -1) return;
  const NatServer server = nat_server();
  p2p_init(server.host.c_str(), server.port, "");
}

}  // namespace

void netchan_p2p_use() {
  std::lock_guard<std::mutex> hold(g_monitor.lifecycle);
  if (!g_monitor.in_use) return;
  start_service_locked();
  start_monitor_thread();
}

int netchan_p2p_peer_online(const char* peer_id) {
  netchan_p2p_use();
  return p2p_peer_online(peer_id);
}

bool netchan_p2p_wait_service(const std::atomic<uint32_t>* stop) {
  netchan_p2p_use();
  for (int wait = 0; p2p_status() != 1; ++wait) {
    // Once the uses have ended (the library stops or has stopped) nothing
    // will start the service again: the wait ends at once.
    if (!g_monitor.in_use.load()) return false;
    if ((stop && stop->load()) || wait >= kServiceWaits) return false;
    if (p2p_status() == -1) netchan_p2p_use();
    std::unique_lock<std::mutex> hold(g_monitor.wake_lock);
    g_monitor.wake.wait_for(hold, std::chrono::milliseconds(kStepMs), [] { return !g_monitor.in_use.load(); });
  }
  return true;
}

int netchan_p2p_init(netchan* channel) {
  if (net_startup() != 0) return -1;
  channel->sock.store(INVALID_SOCKET);
  channel->mapping = 0;
  return 0;
}

void netchan_p2p_cleanup(netchan* channel) {
  netchan_p2p_close(channel);
  net_cleanup();
}

int netchan_p2p_connect(netchan* channel) {
  if (!netchan_p2p_wait_service(&channel->closed)) return -1;
  const int port = p2p_open_mapping(channel->peer_id, channel->host, channel->port, 0);
  if (port <= 0) return -2;
  channel->mapping = port;
  channel->closed.store(0);
  channel->monitor_retries = 0;
  channel->monitor_ticks = 0;
  channel->monitor_state = 0;
  std::lock_guard<std::mutex> hold(g_monitor.lock);
  g_monitor.channels.insert(channel);
  return 0;
}

int netchan_p2p_close(netchan* channel) {
  channel->closed.store(1);
  {
    std::lock_guard<std::mutex> io(channel->io_lock);
    const SOCKET old = channel->sock.exchange(INVALID_SOCKET);
    if (old != INVALID_SOCKET) net_closesocket(old);
  }
  if (channel->mapping > 0) {
    std::lock_guard<std::mutex> hold(g_monitor.lock);
    g_monitor.channels.erase(channel);
    p2p_close_mapping(channel->mapping);
  }
  channel->mapping = -1;
  return 0;
}

int netchan_p2p_is_connected(netchan* channel) {
  return channel->mapping > 0 && p2p_mapping_state(channel->mapping, nullptr) == 1 ? 1 : 0;
}

void netchan_p2p_monitor_start() {
  std::lock_guard<std::mutex> hold(g_monitor.lifecycle);
  netchan_register_type(NETCHAN_P2P, &kOps);
  g_monitor.in_use.store(true);
  if (!nat_server_configured()) return;  // started by the first use instead
  start_service_locked();
  start_monitor_thread();
}

void netchan_p2p_monitor_stop() {
  std::lock_guard<std::mutex> hold(g_monitor.lifecycle);
  {
    std::lock_guard<std::mutex> wake(g_monitor.wake_lock);
    g_monitor.in_use.store(false);
    g_monitor.run.store(0);
  }
  g_monitor.wake.notify_all();
  if (g_monitor.thread.joinable()) g_monitor.thread.join();
  std::lock_guard<std::mutex> list(g_monitor.lock);
  g_monitor.channels.clear();
}

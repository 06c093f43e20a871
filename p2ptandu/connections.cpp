/*
 * Keeps a map of forwarded local ports under mu_, each opened with p2p_open_mapping, and a monitor
 * thread that the first Open starts. Each pass, the monitor copies the map and checks every entry
 * outside the lock. It then writes back changed statuses, but only for entries still present, and
 * calls report_ outside the lock. Close and CloseHandle remove entries before closing their
 * mappings, so a status checked meanwhile goes unreported. Stop sets stop_, empties the map and
 * joins the monitor before closing the ports, then clears stop_ so that a later Open starts a new
 * monitor.
 */
#include "p2ptandu/connections.h"

#include <tuple>
#include <vector>

#include "cloud/p2p/p2pnat.h"

namespace p2ptandu {
namespace {

// Pause between monitor passes; Stop cuts it short.
constexpr int kMonitorMs = 100;
// A device the NAT server knows but no session within this time, or no
// registration with the NAT server within it, is reported as failed.
constexpr std::chrono::duration<double> kConnectTime{20.0};
constexpr char kDeviceHost[] = "127.0.0.1";

}  // namespace

void Connections::SetTimeScale(double scale) {
  std::lock_guard<std::mutex> lock(mu_);
  // A zero or negative scale falls back to 1, so the timeout never divides by zero.
  scale_ = scale > 0 ? scale : 1;
}

void Connections::SetRange(int first, int last) {
  std::lock_guard<std::mutex> lock(mu_);
  first_port_ = first;
  last_port_ = last;
  // The next search starts at the range's first port.
  next_in_range_ = first;
}

int Connections::OpenForward(const std::string& key, int remote_port) {
  int first, last, start;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = first_port_;
    last = last_port_;
    start = next_in_range_;
  }
  // Without a valid range, asks for local port 0 and takes any positive answer as the port; a
  // failure gives -1.
  if (first <= 0 || last < first) {
    const int port = p2p_open_mapping(key.c_str(), kDeviceHost, remote_port, 0);
    return port > 0 ? port : -1;
  }
  // Tries each port of the range once, starting at next_in_range_ and wrapping. For 5000..5003
  // with next 5002, the order is 5002, 5003, 5000, 5001. A port counts only when the service
  // answers with that same port.
  const int count = last - first + 1;
  for (int i = 0; i < count; ++i) {
    const int port = first + (start - first + i) % count;
    if (p2p_open_mapping(key.c_str(), kDeviceHost, remote_port, port) == port) {
      std::lock_guard<std::mutex> lock(mu_);
      // The next search starts after the port just taken, wrapping from last back to first.
      next_in_range_ = port + 1 > last ? first : port + 1;
      return port;
    }
  }
  return -1;
}

int Connections::Open(int handle, const std::string& key, int remote_port, int local_port) {
  // Out-of-range ports answer 0, the id that never names a connection.
  if (remote_port <= 0 || remote_port > 65535 || local_port < 0 || local_port > 65535) return 0;
  int port;
  // A given port must be bound exactly as given; any other answer counts as failure.
  if (local_port > 0)
    port = p2p_open_mapping(key.c_str(), kDeviceHost, remote_port, local_port) == local_port
               ? local_port
               : -1;
  else
    port = OpenForward(key, remote_port);
  if (port <= 0) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  // A Stop running meanwhile has already emptied the map, so the new mapping is closed rather than
  // left without an entry.
  if (stop_) {
    p2p_close_mapping(port);
    return 0;
  }
  // Ids count up from 1 and are not reused.
  const int id = next_id_++;
  Connection& c = conns_[id];
  c.handle = handle;
  c.key = key;
  c.local_port = port;
  c.opened = std::chrono::steady_clock::now();
  // The first connection after construction or a Stop starts the monitor.
  if (!monitor_.joinable()) monitor_ = std::thread([this] { Monitor(); });
  wake_.notify_all();
  return id;
}

int Connections::LocalPort(int handle, int id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(id);
  // Another handle's connection reads as unknown.
  return it == conns_.end() || it->second.handle != handle ? -1 : it->second.local_port;
}

bool Connections::Close(int handle, int id) {
  int port;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(id);
    // Only the owning handle can close a connection.
    if (it == conns_.end() || it->second.handle != handle) return false;
    port = it->second.local_port;
    conns_.erase(it);
  }
  // The mapping is closed after the lock is released.
  p2p_close_mapping(port);
  return true;
}

void Connections::CloseHandle(int handle) {
  std::vector<int> ports;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (it->second.handle != handle) {
        ++it;
        continue;
      }
      ports.push_back(it->second.local_port);
      it = conns_.erase(it);
    }
  }
  for (int port : ports) p2p_close_mapping(port);
}

int Connections::PortState(int handle, int local_port) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& entry : conns_)
    if (entry.second.handle == handle && entry.second.local_port == local_port)
      return entry.second.status == kConnectionUp ? 1 : 0;
  return -1;
}

void Connections::Stop() {
  std::vector<int> ports;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    for (auto& entry : conns_) ports.push_back(entry.second.local_port);
    conns_.clear();
    wake_.notify_all();
  }
  // Joined without the lock, which Monitor needs, and before the ports close, so no check runs on
  // a mapping being closed.
  if (monitor_.joinable()) monitor_.join();
  for (int port : ports) p2p_close_mapping(port);
  std::lock_guard<std::mutex> lock(mu_);
  stop_ = false;  // a later Init may use it again
}

// The new status of one connection, decided outside the lock (asking the NAT
// server about the device takes up to 2 s).
void Connections::Check(int id, Connection c, std::map<int, int>* statuses) {
  // Status rules: state 1 gives 1, and a drop from 1 gives -2. A never-reported connection asks,
  // once the NAT server is reached, whether the peer is online: 0 gives -1. Otherwise it gets -4
  // after 20 s divided by the scale. A failed status stays until the session comes up.
  const int state = p2p_mapping_state(c.local_port, nullptr);
  int status = c.status;
  if (state == 1) {
    status = kConnectionUp;
  } else if (c.status == kConnectionUp) {
    status = kConnectionLost;
  } else if (c.status == 0) {
    double scale;
    {
      std::lock_guard<std::mutex> lock(mu_);
      scale = scale_;
    }
    const bool late = std::chrono::steady_clock::now() - c.opened >
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kConnectTime / scale);
    // asked_online is marked in the live entry, so later snapshots carry it and the peer is asked
    // at most once per connection.
    if (p2p_status() == 1 && !c.asked_online) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = conns_.find(id);
        if (it != conns_.end()) it->second.asked_online = true;
      }
      if (p2p_peer_online(c.key.c_str()) == 0) status = kConnectionOffline;
    } else if (late) {
      status = kConnectionTimedOut;
    }
  }
  // Only changed statuses are recorded, so each status is reported once.
  if (status != c.status) (*statuses)[id] = status;
}

void Connections::Monitor() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // Copied so that the slow checks run without mu_, leaving Open and Close free meanwhile.
    std::map<int, Connection> snapshot = conns_;
    lock.unlock();
    std::map<int, int> statuses;
    for (auto& entry : snapshot) Check(entry.first, entry.second, &statuses);
    lock.lock();
    std::vector<std::tuple<int, int, int, std::string>> reports;
    for (auto& s : statuses) {
      auto it = conns_.find(s.first);
      if (it == conns_.end()) continue;  // closed meanwhile: nothing more is told
      it->second.status = s.second;
      reports.emplace_back(it->second.handle, s.first, s.second, it->second.key);
    }
    lock.unlock();
    // report_ runs without the lock, so a report that calls back into this object does not
    // deadlock.
    for (auto& r : reports) report_(std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r));
    lock.lock();
    // Waits kMonitorMs or until Stop sets stop_.
    wake_.wait_for(lock, std::chrono::milliseconds(kMonitorMs), [&] { return stop_; });
  }
}

}  // namespace p2ptandu

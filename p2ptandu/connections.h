#pragma once
// Connections: local ports that the P2P service forwards to a port on the
// device's side (127.0.0.1 there), with a monitor thread that reports each
// connection's state as event 0xff. A connection lives until it is closed:
// after a failure or a drop the service keeps reopening its session, and the
// monitor reports 1 again when the peer is back.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace p2ptandu {

// Statuses of event 0xff.
constexpr int kConnectionUp = 1;
constexpr int kConnectionOffline = -1;  // the NAT server says the device is offline
constexpr int kConnectionLost = -2;     // the session with the device ended
constexpr int kConnectionTimedOut = -4; // no session in time, or no NAT server

class Connections {
 public:
  using Report = std::function<void(int handle, int id, int status, const std::string& key)>;

  explicit Connections(Report report) : report_(std::move(report)) {}
  ~Connections() { Stop(); }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Local ports are taken from first..last (0, 0: anywhere); given ports as given.
  void SetRange(int first, int last);
  // A connection id (never 0, never reused), or 0 when no local port could
  // be bound.
  int Open(int handle, const std::string& key, int remote_port, int local_port);
  // The local port, or -1 for an unknown connection.
  int LocalPort(int handle, int id);
  // False for an unknown (or closed) connection.
  bool Close(int handle, int id);
  void CloseHandle(int handle);
  // The handle's connection with that local port: -1 none, 0 not up, 1 up.
  int PortState(int handle, int local_port);
  // Shortens the monitor's waits (tests).
  void SetTimeScale(double scale);
  // Closes every connection and ends the monitor.
  void Stop();
  // A local port of the range forwarded to the device's port, or -1. Used by
  // the plays for the device's streams; closed with p2p_close_mapping.
  int OpenForward(const std::string& key, int remote_port);

 private:
  struct Connection {
    int handle = 0;
    std::string key;
    int local_port = 0;
    int status = 0;           // last status reported (0: none yet)
    bool asked_online = false;
    std::chrono::steady_clock::time_point opened;
  };
  void Monitor();
  void Check(int id, Connection c, std::map<int, int>* statuses);

  Report report_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<int, Connection> conns_;
  int next_id_ = 1;
  int first_port_ = 0, last_port_ = 0;
  int next_in_range_ = 0;
  bool stop_ = false;
  double scale_ = 1;
  std::thread monitor_;
};

}  // namespace p2ptandu

/*
 * Runs the LAN search and bind exchanges, each on its own background thread. A start call builds
 * the JSON request under its run record's lock and starts a thread that runs exchange. exchange
 * opens one sender socket per local address plus a shared group socket, sends the request from
 * every sender, and polls all the sockets for the window. Each datagram read goes to the thread's
 * lambda, which keeps the ones c2d_lan_datagram_answer accepts and reports them through the
 * context's result callback. Each run record's flag is set by a start and cleared by the thread at
 * its end or by a stop, which also joins the thread.
 */
#include "cloud/c2d_lan.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZROnvif.h"
#include "cloud/c2d_lan_answer.h"
#include "platform/win32/never_destroyed.h"
#include "cloud/crypto/md5.h"
#include "sdk/net/net_socket.h"
#include "sdk/runtime/local_ip.h"
#include "platform/settings/zronvif_settings.h"
#include "sdk/runtime/uuid.h"

namespace {

// The window is measured from the sends; both the poll loop and drain check it, so no read starts
// after it ends.
constexpr int kWindowMs = 5000;
// Poll timeout of one round, and the sleep when no socket opened, so a cleared run flag is seen
// within about 5 ms.
constexpr int kRoundMs = 5;
// Pause after a round that read anything, so a stop may wait up to about 100 ms.
constexpr int kAfterDataMs = 100;
// The receive buffer is one byte longer and zero-filled, so every accepted datagram is
// NUL-terminated.
constexpr size_t kDatagram = 1024;
// A printed bind request longer than this is cleared, so nothing is sent though the window still
// runs.
constexpr size_t kBindRequestMax = 2048;
// Status reported with every search answer, whatever the answer carries.
constexpr int kSearchStatus = 2;

// One record per command kind; start and stop take its lock, and the thread clears run when its
// window ends.
struct LanRun {
  std::mutex lock;  // start, stop and the thread handle
  std::thread thread;
  std::atomic<bool> run{false};
};
// A process that exits without the library's stop neither waits for a
// thread that still runs nor ends itself destroying its handle: its run is kept.
DestroyedUnlessInUse<LanRun> g_search_storage, g_bind_storage;
// References so that the rest of the file uses the two records directly.
LanRun &g_search = *g_search_storage, &g_bind = *g_bind_storage;

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
using Clock = std::chrono::steady_clock;

std::string new_uuid() {
  char uuid[64] = "";
  uuid_string_generate(uuid, sizeof uuid);
  return uuid;
}

// The text cJSON_Print returns is freed here; a failed print gives an empty string, which exchange
// treats as nothing to send.
std::string print_indented(cJSON* json) {
  char* text = cJSON_Print(json);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// The request goes out from one socket per local address. A camera answers
// the sender's address or the group; a socket bound to one address hears
// only datagrams sent to that address, so the group has a receiving socket
// of its own, member on every local address.
struct LanSockets {
  std::vector<SOCKET> senders;
  std::vector<in_addr> addresses;  // of the senders
  // Stays INVALID_SOCKET when no membership could be added.
  SOCKET group = INVALID_SOCKET;
};

// Binds the group address and port with SO_REUSEADDR, so it can share the port with the senders,
// then joins the group on each address; kept when at least one join worked.
SOCKET open_group_socket(const std::vector<in_addr>& addresses) {
  if (addresses.empty()) return INVALID_SOCKET;
  const SOCKET s = net_socket(NET_SOCK_DGRAM);
  if (s < 0) return INVALID_SOCKET;
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(C2D_LAN_PORT);
  inet_pton(AF_INET, C2D_LAN_GROUP, &group.sin_addr);
  const int one = 1;
  // The && chain stops at the first failing step, so a failed bind leaves bound false and no
  // membership is tried.
  const bool bound = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                     bind(s, reinterpret_cast<sockaddr*>(&group), sizeof group) == 0 && net_set_nonblocking(s) == 0;
  int joined = 0;
  for (const in_addr& address : addresses) {
    ip_mreq membership{};
    membership.imr_multiaddr = group.sin_addr;
    membership.imr_interface = address;
    // Adds 1 for each membership added; with three addresses and one failing join, joined is 2 and
    // the socket is kept.
    joined += bound && setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
  }
  if (joined == 0) {
    net_closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Addresses are pushed only with their sender, so addresses[i] is senders[i]'s address; a line
// whose socket fails is left out of both.
LanSockets open_sockets() {
  LanSockets out;
  const char* list = get_local_ip_list();
  std::istringstream lines(list ? list : "");
  std::string address;
  while (std::getline(lines, address)) {
    if (address.empty()) continue;
    const int s = c2d_open_multicast_socket(address.c_str());
    if (s < 0) continue;
    out.senders.push_back(s);
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    out.addresses.push_back(a);
  }
  out.group = open_group_socket(out.addresses);
  return out;
}

// Each sender leaves the group before it is closed.
void close_sockets(const LanSockets& sockets) {
  for (SOCKET s : sockets.senders) {
    net_leave_multicast(s, C2D_LAN_GROUP);
    net_closesocket(s);
  }
  if (sockets.group != INVALID_SOCKET) net_closesocket(sockets.group);
}

// Our own request, looped back to the group socket, comes from one of the
// senders: no answer.
bool from_a_sender(const LanSockets& sockets, const sockaddr_in& from) {
  // Both the port and a sender's address must match: a datagram from a local address on port 60321
  // is dropped, the same address on another port is kept.
  if (ntohs(from.sin_port) != C2D_LAN_PORT) return false;
  for (const in_addr& a : sockets.addresses)
    if (a.s_addr == from.sin_addr.s_addr) return true;
  return false;
}

// Hands every datagram waiting on `fd` to `answer` (until the window ends or
// is stopped); one longer than the buffer is dropped whole. True when any came.
template <class Answer>
bool drain(const LanSockets& sockets, int fd, const std::atomic<bool>& run, Clock::time_point end, Answer& answer) {
  // Reads until recvfrom fails, which on this non-blocking socket means the queue is empty.
  bool any = false;
  while (run.load() && Clock::now() < end) {
    char buffer[kDatagram + 1] = {};
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    // MSG_TRUNC: the datagram's real length, so a cut one is known.
    const ssize_t n = recvfrom(fd, buffer, kDatagram, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) return any;  // nothing more waits (the socket does not block)
    any = true;
    // An empty datagram, or one whose real length exceeds the buffer (1500 > 1024, say), is
    // skipped but still counts as read.
    if (n == 0 || static_cast<size_t>(n) > kDatagram) continue;
    if (fd == sockets.group && from_a_sender(sockets, from)) continue;
    // The length passed is up to the first NUL, not the received count.
    answer(buffer, std::strlen(buffer));
  }
  return any;
}

// Sends the request from every socket and hands each datagram of the window
// to `answer`; the window ends early when `run` is cleared.
template <class Answer>
void exchange(const std::string& request, const std::atomic<bool>& run, Answer answer) {
  // Every exchange whose startup succeeds ends with net_cleanup below.
  if (net_startup() != 0) return;
  // With no request, no socket is opened; the loop then sleeps until the window ends or run is
  // cleared.
  const LanSockets sockets = request.empty() ? LanSockets{} : open_sockets();
  for (SOCKET s : sockets.senders)
    net_sendto(s, request.data(), static_cast<int>(request.size()), C2D_LAN_GROUP, C2D_LAN_PORT);
  const auto end = Clock::now() + std::chrono::milliseconds(kWindowMs);
  std::vector<pollfd> fds;
  // Senders come first and the group socket last.
  for (SOCKET s : sockets.senders) fds.push_back({s, POLLIN, 0});
  if (sockets.group != INVALID_SOCKET) fds.push_back({sockets.group, POLLIN, 0});
  while (run.load() && Clock::now() < end) {
    if (fds.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRoundMs));
      continue;
    }
    // A timeout or a poll error just starts the next round, which checks run and the window again.
    if (poll(fds.data(), fds.size(), kRoundMs) <= 0) continue;
    bool any = false;
    for (const pollfd& p : fds)
      if (p.revents & POLLIN) any = drain(sockets, p.fd, run, end, answer) || any;
    if (any) std::this_thread::sleep_for(std::chrono::milliseconds(kAfterDataMs));
  }
  close_sockets(sockets);
  net_cleanup();
}

// Request and session are taken by value, since the thread outlives the start call's locals.
void search_thread(std::string request, std::string session, cloud_result_fn result, void* context) {
  exchange(request, g_search.run, [&](const char* text, size_t length) {
    int status = 0;
    // The answer's own status is read but not used; the answer's text is the event's data.
    if (!c2d_lan_datagram_answer(text, length, "c2d.search", session, nullptr, &status)) return;
    if (result)
      result(context, 0, ZR_CLOUD_SEARCH_LOCAL_DEVICE, kSearchStatus, 0, text,
             static_cast<int>(length));
  });
  // Cleared at the end, so the next start's idle sees the thread finished and joins it.
  g_search.run.store(false);
}

void bind_thread(std::string request, std::string session, std::string device_id, cloud_result_fn result,
                 void* context) {
  exchange(request, g_bind.run, [&](const char* text, size_t length) {
    int status = -1;
    // The status is the answer's "res", or -1; the event carries the request's device id, not the
    // answer.
    if (!c2d_lan_datagram_answer(text, length, "c2d.bind_user", session, device_id.c_str(), &status)) return;
    if (result)
      result(context, 0, ZR_CLOUD_BIND_USER_BROADCAST, status, 0, device_id.c_str(),
             static_cast<int>(device_id.size()));
  });
  g_bind.run.store(false);
}

// Joins a thread that ended by itself; false when one still runs.
bool idle(LanRun& r) {
  // A joinable thread with run still set is under way; one with run cleared has ended and is
  // joined here.
  if (r.thread.joinable() && r.run.load()) return false;
  if (r.thread.joinable()) r.thread.join();
  return true;
}

// Clearing run ends the exchange loops; the join happens under the lock, so a concurrent start
// waits for it.
void stop(LanRun& r) {
  std::lock_guard<std::mutex> hold(r.lock);
  r.run.store(false);
  if (r.thread.joinable()) r.thread.join();
}

}  // namespace

// Steps run in order and the code of the first failing one is returned: bind or non-blocking -1,
// broadcast -2, TTL or outgoing interface -3, group join -4; the socket is closed on any failure.
int c2d_open_multicast_socket(const char* local_address) {
  const SOCKET s = net_socket(NET_SOCK_DGRAM);
  if (s < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(C2D_LAN_PORT);
  const bool bound = inet_pton(AF_INET, local_address, &local.sin_addr) == 1 &&
                     bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  int code = 0;
  if (!bound || net_set_nonblocking(s) != 0) {
    code = -1;
  } else if (net_set_broadcast(s) != 0) {
    code = -2;
  } else if (net_set_multicast_ttl(s) != 0 ||
             setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr) != 0) {
    code = -3;
  } else if (net_join_multicast(s, C2D_LAN_GROUP) != 0) {
    code = -4;
  }
  if (code != 0) {
    net_closesocket(s);
    return code;
  }
  return s;
}

// Does nothing while a search thread runs; the session is the hex MD5 of a fresh UUID.
void zr_c2d_start_search(cloud_ctx* ctx) {
  std::lock_guard<std::mutex> hold(g_search.lock);
  if (!idle(g_search)) return;
  const std::string session = md5_hex(new_uuid());
  json_ptr json(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(json.get(), "msg", "c2d.search");
  cJSON_AddStringToObject(json.get(), "sess", session.c_str());
  // The session is also kept in the context's session_id.
  std::strncpy(ctx->session_id, session.c_str(), sizeof ctx->session_id - 1);
  // Set before the thread is made, so a start right after sees the search as running.
  g_search.run.store(true);
  g_search.thread =
      std::thread(search_thread, print_indented(json.get()), session, ctx->result, ctx->result_context);
}

// Unlike the search, the bind's session is the plain UUID.
int zr_c2d_start_bind_user(cloud_ctx* ctx, const char* device_id, const char* device_name,
                           const char* device_user, const char* device_password) {
  std::lock_guard<std::mutex> hold(g_bind.lock);
  if (!idle(g_bind)) return -1;
  const std::string id = device_id ? device_id : "";
  std::string request;
  const std::string session = new_uuid();
  const cloud_identity cloud = cloud_ctx_identity(ctx);
  if (cloud.ready) {  // logged out: nothing is sent, the window still runs
    // Seconds since the epoch, cut to 32 bits and sent as t_s.
    const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
    json_ptr json(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(json.get(), "msg", "c2d.bind_user");
    cJSON_AddStringToObject(json.get(), "sess", session.c_str());
    cJSON_AddNumberToObject(json.get(), "t_s", t);
    // The hex MD5 of the time in decimal, a '|' and the C2D_LAN_TOKEN setting.
    cJSON_AddStringToObject(json.get(), "k",
                            md5_hex(std::to_string(t) + "|" + zr_setting("C2D_LAN_TOKEN")).c_str());
    cJSON_AddStringToObject(json.get(), "svr_addr", cloud.device_url.c_str());
    cJSON_AddStringToObject(json.get(), "dev_name", device_name ? device_name : "");
    cJSON_AddStringToObject(json.get(), "dev_id", id.c_str());
    cJSON_AddStringToObject(json.get(), "dev_user", device_user ? device_user : "");
    cJSON_AddStringToObject(json.get(), "dev_pass", device_password ? device_password : "");
    cJSON_AddNumberToObject(json.get(), "onvif_port", 0);
    cJSON_AddStringToObject(json.get(), "bind_user", cloud.user.c_str());
    cJSON_AddStringToObject(json.get(), "bind_pass", cloud.password.c_str());
    request = print_indented(json.get());
    if (request.size() > kBindRequestMax) request.clear();
  }
  g_bind.run.store(true);
  // The thread starts even with an empty request, so the window runs and 0 is returned.
  g_bind.thread = std::thread(bind_thread, request, session, id, ctx->result, ctx->result_context);
  return 0;
}

void zr_c2d_stop_bind_user() { stop(g_bind); }

// Search is stopped and joined first, then the bind.
void zr_c2d_stop_all() {
  stop(g_search);
  stop(g_bind);
}

// The search thread and the one-search-at-a-time state around it.
#include "sdk/onvif/discovery_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/never_destroyed.h"
#include "sdk/net/net_socket.h"
#include "sdk/onvif/discovery_match.h"
#include "sdk/onvif/discovery_probe.h"
#include "sdk/runtime/library_life.h"
#include "sdk/runtime/local_ip.h"
#include "sdk/runtime/thread_runs.h"
#include "sdk/runtime/thread_util.h"

namespace {

struct SearchRequest {
  ZRCliCallback callback;
  void* user;
  ThreadRuns::Run run;
};

// One per process. `active` is true from the start of a search until its
// thread has released the state; `thread` stays until someone joins it.
// `running` asks the search to go on collecting answers. The search reports
// only while its run is current: from its start until its thread releases
// the state, unless a stop from the search's own callback (ZRCliUnInit) ends
// it first. That stop returns before the thread could report again, so the
// search reports nothing more; a stop from another thread joins the thread,
// which still reports its end.
struct SearchState {
  std::mutex lock;
  bool active = false;
  HANDLE thread = nullptr;
  std::atomic<bool> running{false};
  ThreadRuns runs;
  uint64_t last_token = 0;
};

SearchState& state() {
  static NeverDestroyed<SearchState> s;  // outlives every search thread
  return *s;
}

bool is_current_thread(HANDLE thread) {
  return thread && GetThreadId(thread) == GetCurrentThreadId();
}

// Joins and closes a search thread; a thread cannot wait for itself, so from
// its own callback the handle is only closed and the thread ends by itself.
void reap(HANDLE thread) {
  if (!thread) return;
  if (!is_current_thread(thread)) WaitThreadEnd(thread);
  CloseThreadHandle(thread);
}

// Every report of a search passes here, as a call into the application.
void call_application(const SearchRequest& request, ZRHandle handle, int code, int status,
                      int param, const void* data, int length) {
  if (!request.callback) return;
  AppCallbackScope in_app;
  request.callback(request.user, handle, code, status, param, data, length);
}

// A device found, reported while the search's run is current.
void report(void* context, ZRHandle handle, int code, int status, int param, const void* data,
            int length) {
  const auto* request = static_cast<const SearchRequest*>(context);
  if (state().runs.IsCurrent(request->run))
    call_application(*request, handle, code, status, param, data, length);
}

std::vector<std::string> local_addresses() {
  std::vector<std::string> out;
  const char* list = get_local_ip_list();
  if (!list) return out;
  const char* p = list;
  while (*p && static_cast<int>(out.size()) < WSD_MAX_SOCKETS) {
    const char* end = std::strchr(p, '\n');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n > 0) out.emplace_back(p, n);
    p += n;
    if (*p == '\n') ++p;
  }
  return out;
}

void receive_one(SOCKET s, char* buffer, ZRCliCallback callback, void* user) {
  std::memset(buffer, 0, WSD_BUFFER_SIZE + 1);
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  const ssize_t n = recvfrom(s, buffer, WSD_BUFFER_SIZE, 0, reinterpret_cast<sockaddr*>(&from),
                             &from_length);
  if (n <= 0 || from.sin_family != AF_INET) return;
  buffer[n] = '\0';
  char source[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &from.sin_addr, source, sizeof source)) return;
  wsd_parse_probe_match(callback, user, buffer, static_cast<int>(n), source);
}

DWORD wsd_search_thread(void* argument) {
  const std::unique_ptr<SearchRequest> request(static_cast<SearchRequest*>(argument));
  const ZRCliCallback callback = &report;
  void* const user = request.get();
  const bool started = net_startup() == 0;

  std::vector<SOCKET> sockets;  // only the ones that could be prepared
  for (const std::string& address : local_addresses()) {
    const SOCKET s = wsd_open_socket(address.c_str());
    if (s >= 0) sockets.push_back(s);
  }

  // A search that could send no probe ends with a failure, not as "no cameras".
  int probes_sent = 0;
  {
    std::unique_ptr<char[]> probe(new char[WSD_BUFFER_SIZE]);
    const int length = wsd_build_probe_nvt(probe.get(), WSD_BUFFER_SIZE);
    if (length > 0)
      for (SOCKET s : sockets) probes_sent += net_sendto(s, probe.get(), length, WSD_GROUP, WSD_PORT) == length;
  }

  std::unique_ptr<char[]> buffer(new char[WSD_BUFFER_SIZE + 1]);
  SearchState& st = state();
  for (int budget = WSD_SEARCH_MS; st.running.load() && budget > 0; budget -= WSD_PASS_MS) {
    if (!sockets.empty()) {
      ws_fd_set readable;
      WS_FD_ZERO(&readable);
      for (SOCKET s : sockets) WS_FD_SET(s, &readable);
      if (net_select_read(0, &readable, WSD_SELECT_MS) > 0)
        for (SOCKET s : sockets)
          if (WS_FD_ISSET(s, &readable)) receive_one(s, buffer.get(), callback, user);
    }
    SleepMs(WSD_PASS_MS);
  }

  for (SOCKET s : sockets) {
    net_leave_multicast(s, WSD_GROUP);
    net_closesocket(s);
  }
  if (started) net_cleanup();

  bool report_end = false;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    st.running.store(false);
    st.active = false;
    // The run ends here, before a next search can begin its own: false when a
    // stop from the search's own callback has ended it already.
    report_end = st.runs.Stop();
  }
  const int status = probes_sent > 0 ? 0 : ZR_SEARCH_NOT_SENT;
  if (report_end) call_application(*request, 0, ZR_EV_SEARCH_DONE, status, 0, nullptr, 0);
  return 0;
}

}  // namespace

SOCKET wsd_open_socket(const char* address) {
  SOCKET s = net_socket(NET_SOCK_DGRAM);
  if (s < 0) return -1;
  const int bound = net_bind(s, address, WSD_PORT);
  if (bound != 0) {
    // -4100 leaves the socket open; -4101 has already closed it.
    if (bound == NET_ERR_RESOLVE) net_closesocket(s);
    return -1;
  }
  int code = 0;
  if (net_set_nonblocking(s) != 0) code = -1;
  else if (net_set_broadcast(s) != 0) code = -2;
  else if (net_set_multicast_ttl(s) != 0) code = -3;
  else if (net_join_multicast(s, WSD_GROUP) != 0) code = -4;
  if (code != 0) {
    net_closesocket(s);
    return code;
  }
  return s;
}

intptr_t ONVIF_EASY_SearchDevice(ZRCliCallback callback, void* user) {
  SearchState& st = state();
  HANDLE previous = nullptr;
  intptr_t token = 0;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.active) return 0;
    auto* request = new SearchRequest{callback, user, st.runs.Start()};
    st.running.store(true);
    HANDLE thread = thread_start(wsd_search_thread, request);
    if (!thread) {
      st.running.store(false);
      st.runs.Stop();
      delete request;
      return 0;
    }
    st.active = true;
    previous = st.thread;
    st.thread = thread;
    token = static_cast<intptr_t>(++st.last_token);
  }
  // The last search has released the state; wait for its thread to finish.
  reap(previous);
  return token;
}

void onvif_search_stop() {
  SearchState& st = state();
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    st.running.store(false);
    thread = st.thread;
    st.thread = nullptr;
    // From the search's own callback: the running search is this thread's.
    if (is_current_thread(thread)) st.runs.Stop();
  }
  reap(thread);
}

int onvif_search_running() {
  SearchState& st = state();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.active ? 1 : 0;
}

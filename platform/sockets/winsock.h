#pragma once
// The Windows Sockets calls, constants and socket sets the library uses,
// backed by BSD sockets. A socket is a descriptor; "no socket" is -1 (0 is a
// valid descriptor).
#include <cstdint>

#include "platform/win32/types.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
  return static_cast<WORD>(low | (static_cast<WORD>(high) << 8));
}

struct WSADATA {
  WORD wVersion;      // the version granted
  WORD wHighVersion;  // the highest version offered
};

// Grants 2.0 when asked for 2.0 or more (the highest offered is 2.2); 0 or an
// error code. Each successful start-up is ended by one WSACleanup.
int WSAStartup(WORD requested, WSADATA* data);
int WSACleanup();
// The last socket error of this thread as a Windows Sockets code where one
// exists (would block, in progress, refused), else the system's errno.
int WSAGetLastError();
int closesocket(SOCKET s);

// A socket set in the Windows shape: a count and an array of up to 64 sockets,
// so descriptor values are not bounded by the set (poll backs it).
constexpr unsigned WS_FD_SETSIZE = 64;
struct ws_fd_set {
  unsigned fd_count;
  SOCKET fd_array[WS_FD_SETSIZE];
};
void WS_FD_ZERO(ws_fd_set* set);
// Adds a socket once; ignored when the set is full.
void WS_FD_SET(SOCKET s, ws_fd_set* set);
bool WS_FD_ISSET(SOCKET s, const ws_fd_set* set);

// select in the Windows manner: the first argument is ignored, each set is
// rewritten to the sockets that are ready, and a null time-out waits without
// limit. Count of ready sockets, 0 on time-out, -1 on failure (an empty call,
// with no socket in any set, fails as it does on Windows).
int ws_select(int ignored, ws_fd_set* read, ws_fd_set* write, ws_fd_set* except,
              int timeout_ms);

namespace zrwin::test {
// The next WSAStartup fails with WSASYSNOTREADY, once.
void FailNextWSAStartup();
// From now on WSAStartup grants this version (0 restores the normal 2.0).
void SetWSAGrantedVersion(WORD version);
// Start-ups not yet ended by WSACleanup.
int WSAStartupCount();
}  // namespace zrwin::test

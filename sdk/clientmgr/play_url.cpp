// The P2P rewrite of a play URL: the P2P service forwards a port on the local
// host, so the camera's host is replaced and its port and path are kept.
#include <cstdio>
#include <cstring>

#include "sdk/clientmgr/play_session.h"

int play_rewrite_url(const char* url, const char* peer_id, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!url) url = "";
  if (!peer_id || !*peer_id) {
    snprintf(out, size, "%s", url);
    return 0;
  }
  const char* rest = strncmp(url, "rtsp://", 7) == 0 ? url + 7 : url;
  // The host ends at the port's ':' or the path's '/', whichever comes first
  // (a ':' inside the path is not a port).
  const char* tail = rest + strcspn(rest, ":/");
  snprintf(out, size, "rtsp://127.0.0.1%s", tail);
  return 1;
}

#pragma once
// Device commands on the local network: "c2d.search" and "c2d.bind_user" as
// JSON datagrams to the group 239.255.255.255 port 60321, sent from one socket
// per local IPv4 address; every camera answers within 5 seconds, to the
// sender's address or to the group.
// Search answers are events ZR_CLOUD_SEARCH_LOCAL_DEVICE (status 2, the
// answer's text), bind answers ZR_CLOUD_BIND_USER_BROADCAST (status the
// answer's "res", -1 without one; data the request's device id). Whatever
// could answer the exchange's own request counts (c2d_lan_answer): JSON
// naming its command that is no request and carries no other session or,
// for a bind answer without one, no other device id.
// Every datagram waiting is read at each pass; one over 1024 bytes is dropped.
// One search and one bind at a time; a thread that ended is joined by the next
// start or by the stop.
#include "cloud/cloud_ctx.h"

constexpr int C2D_LAN_PORT = 60321;
constexpr char C2D_LAN_GROUP[] = "239.255.255.255";

// Run by the cloud command thread (the context lock held).
void zr_c2d_start_search(cloud_ctx* ctx);
// 0 started, -1 when a bind runs (nothing sent).
int zr_c2d_start_bind_user(cloud_ctx* ctx, const char* device_id, const char* device_name,
                           const char* device_user, const char* device_password);
// Ends the bind window and joins its thread.
void zr_c2d_stop_bind_user();
// Ends and joins both (library stop).
void zr_c2d_stop_all();

// A UDP socket bound to local_address:60321, non-blocking, broadcast on,
// multicast TTL 1, sending from that address, member of the group: the
// socket, or -1 to -4 by the step that failed (a failed bind fails the first).
int c2d_open_multicast_socket(const char* local_address);

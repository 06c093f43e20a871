#pragma once
// The WS-Discovery device search: one thread at a time probes from every
// local IPv4 address, reports each answer with 500001 and ends with 500002.
#include <cstdint>

#include "platform/sockets/winsock.h"
#include "ZROnvif.h"

constexpr const char* WSD_GROUP = "239.255.255.250";
constexpr int WSD_PORT = 3702;
constexpr int WSD_MAX_SOCKETS = 8;       // further local addresses are not used
constexpr int WSD_SEARCH_MS = 5000;      // how long answers are collected
constexpr int WSD_PASS_MS = 100;         // taken from that budget on every pass
constexpr int WSD_SELECT_MS = 5;

// A socket bound to (address, 3702), non-blocking, with broadcast, multicast
// TTL 1 and membership of the discovery group; or -1 (creation, bind or
// non-blocking mode failed), -2 (broadcast), -3 (TTL), -4 (membership). A
// failing socket is closed.
SOCKET wsd_open_socket(const char* address);

// Starts a search reporting to `callback`: a non-zero token, or 0 when a
// search is already running or no thread could be started (nothing else
// happens then).
intptr_t ONVIF_EASY_SearchDevice(ZRCliCallback callback, void* user);
// Ends a running search at its next pass and waits for its thread (which
// still reports 500002). Called from the search callback itself it only asks
// the search to end. Nothing to do when no search ran.
void onvif_search_stop();
// 1 while a search runs, else 0.
int onvif_search_running();

#pragma once
// Asynchronous SOAP posts: requests are sent at once and one library-wide
// receive thread collects the replies, queueing the owner of each finished one.
#include "sdk/net/httpcli.h"

constexpr int HTTP_ASYNC_MAX_WATCHED = 64;  // sockets watched per pass
constexpr int HTTP_ASYNC_RING_SIZE = 1024;  // completion ring (8 bytes per owner)

// Called on the layer's dispatcher thread, with no lock held, once per
// finished reply. The owner may have left the table since; check it.
using http_async_complete_fn = void (*)(void* owner);

// Starts the layer. With a callback a dispatcher thread consumes completions
// and calls it; without one the caller consumes with http_async_wait_done.
// 0, or -1 (already running, or resources failed).
int http_async_start(http_async_complete_fn on_complete = nullptr);
// Stops and joins the layer's threads and frees the table (an outside
// consumer of http_async_wait_done must have stopped first). Called from the
// completion callback, it returns at once and the layer is freed when the
// callback returns.
void http_async_stop();
// Adds the owner with the client it posts through; 0, or -1 when not running.
int http_async_register(void* owner, onvif_httpcli* client);
int http_async_unregister(void* owner);
int http_async_is_registered(void* owner);
// Blocks until a completion is signalled: its owner, or null when woken
// without one (dropped completion or http_async_wake).
void* http_async_wait_done();
void http_async_wake();

// Starts sending the request and returns at once: 0; -1 (bad URL, or another
// host or port than the client's); -4612 (layer not running, client not
// registered, connect or send failed). Never waits for a connect: the receive
// thread completes it.
int onvif_httpcli_post_soap_async(onvif_httpcli* client, const char* url, const char* body,
                                  int length);

// Closes a client registered for asynchronous use under the layer's lock;
// with `forget` also drops any table entry that names it.
void http_async_release_client(onvif_httpcli* client, bool forget);

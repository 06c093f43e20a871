#pragma once
// The HTTP/1.1 client record and its requests: POST with a fixed header
// template, reply heads read up to the blank line, bodies by Content-Length
// (synchronous requests also take chunked bodies and bodies that run to the
// connection's end).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/net/netchan.h"

constexpr int HTTPCLI_ERR_NOMEM = -4611;    // no memory for the client record
constexpr int HTTPCLI_ERR_IO = -4612;       // connect, send or head receive failed
constexpr int HTTPCLI_ERR_TIMEOUT = -4613;  // no complete head in time, or channel closed
constexpr int HTTPCLI_ERR_HEAD = -4616;     // no parsable status line, or unusable length
constexpr int HTTPCLI_ERR_BODY = -4617;     // the body did not arrive in full

constexpr uint32_t HTTPCLI_HEAD_MAX = 1024;
constexpr uint32_t HTTPCLI_BODY_INITIAL = 2048;
constexpr int HTTPCLI_HEADER_MAX = 512;  // a formatted request header must fit
// Replies are SOAP or JSON documents; a longer Content-Length is refused.
constexpr int64_t HTTPCLI_MAX_CONTENT_LENGTH = 4 * 1024 * 1024;
// A synchronous reply must arrive whole within these times, however its
// bytes are spread: the head within the 10 quiet seconds it may take to
// begin and the 100 more a begun head may pause, counted from the request;
// the body within its 10 quiet seconds, counted from the head. Bytes that
// trickle in never stretch them.
constexpr int HTTPCLI_HEAD_DEADLINE_MS = 110000;
constexpr int HTTPCLI_BODY_DEADLINE_MS = 10000;

extern const char* const HTTPCLI_SOAP_TEMPLATE;
extern const char* const HTTPCLI_JSON_TEMPLATE;

struct onvif_httpcli;

// Bookkeeping of the asynchronous layer; changed only under its lock.
struct httpcli_async_state {
  bool bound = false;       // the client was registered for asynchronous use
  // Set by the asynchronous layer when it binds the client, so closing and
  // destroying reach that layer without this record depending on it.
  void (*release)(onvif_httpcli* client, bool forget) = nullptr;
  bool connecting = false;  // a connect is under way
  uint64_t connect_started = 0;
  uint64_t generation = 0;  // identifies the current connection
  std::string pending;      // request bytes not yet sent
  size_t pending_sent = 0;
};

struct onvif_httpcli {
  netchan* channel = nullptr;
  char user[64] = {};
  char password[64] = {};
  char host[64] = {};
  uint16_t port = 0;
  char path[256] = {};
  char peer_id[64] = {};
  uint8_t recv_state = 0;  // asynchronous: 0 waiting, 1 head, 2 body, 3 complete
  char head[HTTPCLI_HEAD_MAX + 1] = {};
  uint32_t head_length = 0;
  int status = 0;  // 0 before a reply is parsed, -1 when unparsable
  std::unique_ptr<char[]> body;  // NUL-terminated
  uint32_t body_capacity = 0;
  uint32_t content_length = 0;
  bool has_content_length = false;
  uint32_t received = 0;
  httpcli_async_state async;
  // Set by another thread to end a synchronous request at its next wait
  // (within a second); requests fail with HTTPCLI_ERR_IO or _TIMEOUT while
  // it is set. Its owner clears it.
  std::atomic<bool> cancel{false};
};

// A new client; its channel is type 1 with the peer id when one is given, else
// type 0. Null with *code = -4611 when memory is short or a text does not fit
// its 64-byte field.
onvif_httpcli* onvif_httpcli_create(const char* host, int port, const char* user,
                                    const char* password, const char* peer_id, int* code);
onvif_httpcli* onvif_httpcli_create_default();
void onvif_httpcli_destroy(onvif_httpcli** client);
// Closes the channel (the record stays) and returns the receive state to 0.
void onvif_httpcli_close(onvif_httpcli* client);

// 0 or -1 ("http://" missing, or host or path too long for its buffer).
int onvif_httpcli_split_url(const char* url, char* host, int host_size, int* port, char* path,
                            int path_size);

// A synchronous POST over a fresh direct connection: 0 or a code; status,
// content length and body are left in the client.
int onvif_httpcli_request(onvif_httpcli* client, const char* url, const char* header_template,
                          const char* body, int length);
int onvif_httpcli_post_soap(onvif_httpcli* client, const char* url, const char* body, int length);
int onvif_httpcli_post_json(onvif_httpcli* client, const char* url, const char* body, int length);

// Internals shared by the synchronous and asynchronous paths (and tests).
// Sends everything; 0, or -1 when bytes remain (never resent elsewhere).
int onvif_httpcli_send(onvif_httpcli* client, const void* data, int length);
// The formatted request header's length, or -1 when it does not fit `size`.
int onvif_httpcli_format_header(const onvif_httpcli* client, const char* header_template,
                                int length, char* out, int size);
// Clears head, body, status, content length and received.
void onvif_httpcli_reset_reply(onvif_httpcli* client);
// Makes the body hold `length` bytes and a NUL (what it holds is kept): 0, or
// -1 when there is no memory.
int onvif_httpcli_reserve_body(onvif_httpcli* client, uint32_t length);
// Status and Content-Length from the head; the body grows to fit. 0, or -1
// (no status line, negative or oversized length, no memory).
int onvif_httpcli_parse_head(onvif_httpcli* client);
// Feeds received bytes to an unfinished head: 0 head complete and parsed (the
// bytes after it start the body), 1 more is needed, -1 head too long or
// unparsable.
int onvif_httpcli_take_head(onvif_httpcli* client, const char* data, int count);
// Ends the body at its announced length when more arrived.
void onvif_httpcli_trim_body(onvif_httpcli* client);
// Reads the head (sync): its length, 0 when none came in time (quiet too long,
// or not whole within HTTPCLI_HEAD_DEADLINE_MS) or the channel was closed, -1
// on failure.
int onvif_httpcli_recv_head(onvif_httpcli* client);
// Reads the rest of the body (sync): 0, or -1 when it did not arrive in full
// (quiet too long, or not whole within HTTPCLI_BODY_DEADLINE_MS). A body the
// head announces by Content-Length ends at that length; a chunked body at its
// last chunk (it is left decoded); any other body at the connection's end,
// all within the same times and at most HTTPCLI_MAX_CONTENT_LENGTH bytes.
// A reply whose status has none (1xx, 204, 304) ends at its head.
int onvif_httpcli_recv_content(onvif_httpcli* client);

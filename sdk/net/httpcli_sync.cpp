// Synchronous requests: one fresh direct connection per POST.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/win32/eventlog.h"
#include "sdk/net/http_chunked.h"
#include "sdk/net/http_head.h"
#include "sdk/net/httpcli.h"
#include "sdk/runtime/trace.h"

namespace {

// poll for reading on the channel's socket: >0 readable, 0 quiet, -1 failed.
int wait_readable(netchan* ch, int ms) {
  pollfd pfd{ch->sock.load(), POLLIN, 0};
  if (pfd.fd < 0) return -1;
  int rc;
  do {
    rc = ::poll(&pfd, 1, ms);
  } while (rc < 0 && errno == EINTR);
  if (rc > 0 && (pfd.revents & POLLNVAL)) return -1;
  return rc;
}

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, 0 once it has passed.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The request's connection was closed, or the request was cancelled.
bool ended(const onvif_httpcli* client) { return client->channel->closed.load() || client->cancel.load(); }

int fail(onvif_httpcli* client, const char* trace, int code) {
  client->channel->close(client->channel);
  if (trace) zr_trace("%s", trace);
  return code;
}

}  // namespace

int onvif_httpcli_send(onvif_httpcli* client, const void* data, int length) {
  netchan* ch = client->channel;
  const char* p = static_cast<const char*>(data);
  int remaining = length;
  // A failed send fails the request: the tail is never sent on a new connection.
  while (remaining > 0 && !ended(client)) {
    int n = ch->send(ch, p, remaining);
    if (n <= 0) return -1;
    p += n;
    remaining -= n;
  }
  return remaining > 0 ? -1 : 0;
}

namespace {

// Reads until the head holds a blank line (bytes already in it count), then
// moves what follows it to the body. As onvif_httpcli_recv_head.
int read_head(onvif_httpcli* client, Clock::time_point deadline) {
  netchan* ch = client->channel;
  int allowance = client->head_length ? 100 : 10;  // quiet seconds; a head that has begun may pause longer
  uint32_t searched = 0;
  for (;;) {
    const uint32_t total = client->head_length;
    const uint32_t end = http_find_blank_line(client->head, total, searched >= 3 ? searched - 3 : 0);
    if (end) {
      uint32_t rest = total - end;
      if (rest > client->body_capacity - 1) rest = client->body_capacity - 1;
      std::memcpy(client->body.get(), client->head + end, rest);
      client->body[rest] = '\0';
      client->received = rest;
      client->head_length = end;
      client->head[end] = '\0';
      return static_cast<int>(end);
    }
    if (total >= HTTPCLI_HEAD_MAX) return -1;
    searched = total;
    if (ended(client) || allowance <= 0) return 0;
    int left = ms_left(deadline);
    if (left == 0) return 0;
    int rc = wait_readable(ch, std::min(left, 1000));
    if (rc < 0) return -1;
    if (rc == 0) {
      --allowance;
      continue;
    }
    int n = ch->recv(ch, client->head + total, static_cast<int>(HTTPCLI_HEAD_MAX - total));
    if (n <= 0) return -1;
    client->head_length = total + static_cast<uint32_t>(n);
    client->head[client->head_length] = '\0';
    allowance = 100;
  }
}

// Reads and parses heads until a final one, within one deadline: interim
// (1xx) replies are passed over. As onvif_httpcli_recv_head; a head that
// cannot be parsed is HTTPCLI_ERR_HEAD.
int read_final_head(onvif_httpcli* client) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(HTTPCLI_HEAD_DEADLINE_MS);
  for (;;) {
    int head = read_head(client, deadline);
    if (head <= 0) return head;
    if (onvif_httpcli_parse_head(client) != 0) return HTTPCLI_ERR_HEAD;
    if (!http_status_is_interim(client->status)) return head;
    // What came after the interim head begins the next one.
    const std::string carried(client->body.get(), client->received);
    onvif_httpcli_reset_reply(client);
    std::memcpy(client->head, carried.data(), carried.size());
    client->head_length = static_cast<uint32_t>(carried.size());
    client->head[client->head_length] = '\0';
  }
}

}  // namespace

int onvif_httpcli_recv_head(onvif_httpcli* client) {
  onvif_httpcli_reset_reply(client);
  return read_head(client, Clock::now() + std::chrono::milliseconds(HTTPCLI_HEAD_DEADLINE_MS));
}

namespace {

// Feeds body bytes to `take` as they arrive, within the body's quiet budget
// (100 waits of 100 ms) and its deadline. `take` gets each block and, with
// length 0, the peer's close; it answers 1 done, 0 more, -1 failed. 0 when
// the body completed, else -1.
template <typename Take>
int read_body(onvif_httpcli* client, Take take) {
  netchan* ch = client->channel;
  int budget = 100;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(HTTPCLI_BODY_DEADLINE_MS);
  char buffer[16384];
  while (!ended(client) && budget > 0) {
    int left = ms_left(deadline);
    if (left == 0) return -1;
    int rc = wait_readable(ch, std::min(left, 100));
    if (rc < 0) return -1;
    if (rc == 0) {
      --budget;
      continue;
    }
    int n = ch->recv(ch, buffer, static_cast<int>(sizeof buffer));
    if (n < 0) return -1;
    const int result = take(buffer, static_cast<size_t>(n));
    if (result != 0) return result > 0 ? 0 : -1;
    if (n == 0) return -1;
  }
  return -1;
}

// Appends to the body, which stays NUL-terminated; false past the cap.
bool append_body(onvif_httpcli* client, const char* data, size_t count) {
  if (count > static_cast<size_t>(HTTPCLI_MAX_CONTENT_LENGTH) - client->received) return false;
  const uint32_t total = client->received + static_cast<uint32_t>(count);
  // Doubling keeps a body read piece by piece from being copied over and over.
  uint32_t room = total;
  if (total >= client->body_capacity)
    room = std::max(total, std::min(static_cast<uint32_t>(HTTPCLI_MAX_CONTENT_LENGTH), client->body_capacity * 2));
  if (onvif_httpcli_reserve_body(client, room) != 0) return false;
  std::memcpy(client->body.get() + client->received, data, count);
  client->received = total;
  client->body[total] = '\0';
  return true;
}

int recv_by_length(onvif_httpcli* client) {
  if (client->received >= client->content_length) return 0;
  return read_body(client, [client](const char* data, size_t n) {
    if (n == 0) return -1;  // closed before the announced end
    const size_t want = std::min<size_t>(n, client->content_length - client->received);
    if (!append_body(client, data, want)) return -1;
    return client->received >= client->content_length ? 1 : 0;
  });
}

// A reply that gives no length ends where the server closes the connection.
int recv_to_end(onvif_httpcli* client) {
  return read_body(client, [client](const char* data, size_t n) {
    if (n == 0) return 1;
    return append_body(client, data, n) ? 0 : -1;
  });
}

int recv_chunked(onvif_httpcli* client) {
  HttpChunkedDecoder decoder(static_cast<size_t>(HTTPCLI_MAX_CONTENT_LENGTH));
  // Bytes that came with the head are the first of the encoded body.
  int state = decoder.Feed(client->body.get(), client->received);
  if (state == 0) {
    state = read_body(client, [&decoder](const char* data, size_t n) {
      return n == 0 ? -1 : decoder.Feed(data, n);
    }) == 0 ? 1 : -1;
  }
  if (state < 0) return -1;
  client->received = 0;
  client->body[0] = '\0';
  return append_body(client, decoder.body().data(), decoder.body().size()) ? 0 : -1;
}

}  // namespace

int onvif_httpcli_recv_content(onvif_httpcli* client) {
  if (!http_status_has_body(client->status)) return 0;
  if (http_head_is_chunked(client->head)) return recv_chunked(client);
  if (client->has_content_length) return recv_by_length(client);
  return recv_to_end(client);
}

int onvif_httpcli_request(onvif_httpcli* client, const char* url, const char* header_template,
                          const char* body, int length) {
  if (!client || !header_template || length < 0 || (length > 0 && !body)) return -1;
  // The receive thread owns the connection of a client bound for asynchronous use.
  if (client->async.bound || client->cancel.load()) return HTTPCLI_ERR_IO;
  char host[sizeof(client->host)];
  char path[sizeof(client->path)];
  int port = 0;
  zr_trace("1-----------");
  if (onvif_httpcli_split_url(url, host, sizeof(host), &port, path, sizeof(path)) != 0) return -1;
  std::memcpy(client->host, host, sizeof(host));
  client->port = static_cast<uint16_t>(port);

  zr_trace("2-----------");
  netchan_destroy(&client->channel);
  client->channel = netchan_create(NETCHAN_TCP, client->host, port, nullptr);
  if (!client->channel) {
    zr_trace("onvif_httpcli_connect fail1-----------");
    return HTTPCLI_ERR_IO;
  }
  std::memcpy(client->path, path, sizeof(path));
  netchan* ch = client->channel;

  zr_trace("3-----------");
  if (ch->connect(ch) != 0 && ch->connect(ch) != 0) {
    zr_trace("onvif_httpcli_connect fail1-----------");
    return HTTPCLI_ERR_IO;
  }

  zr_trace("4-----------");
  char header[HTTPCLI_HEADER_MAX];
  int header_length =
      onvif_httpcli_format_header(client, header_template, length, header, sizeof(header));
  if (header_length < 0 || onvif_httpcli_send(client, header, header_length) != 0)
    return fail(client, "onvif_sendheader fail1-----------", HTTPCLI_ERR_IO);
  if (length > 0 && onvif_httpcli_send(client, body, length) != 0)
    return fail(client, "onvif_send data fail1-----------", HTTPCLI_ERR_IO);

  zr_trace("5-----------");
  onvif_httpcli_reset_reply(client);
  int head = read_final_head(client);
  if (head == HTTPCLI_ERR_HEAD) return fail(client, nullptr, HTTPCLI_ERR_HEAD);
  if (head < 0) return fail(client, "onvif_httpcli_recv_head fail1-----------", HTTPCLI_ERR_IO);
  if (head == 0)
    return fail(client, "onvif_httpcli_recv_head fail2-----------", HTTPCLI_ERR_TIMEOUT);

  zr_trace("6-----------");

  zr_trace("7-----------");
  if (onvif_httpcli_recv_content(client) != 0)
    return fail(client, "onvif_httpcli_recv_content fail1-----------", HTTPCLI_ERR_BODY);
  onvif_httpcli_trim_body(client);

  zr_trace("8-----------");
  ch->close(ch);
  zr_trace("9-----------");
  return 0;
}

int onvif_httpcli_post_soap(onvif_httpcli* client, const char* url, const char* body, int length) {
  return onvif_httpcli_request(client, url, HTTPCLI_SOAP_TEMPLATE, body, length);
}

int onvif_httpcli_post_json(onvif_httpcli* client, const char* url, const char* body, int length) {
  return onvif_httpcli_request(client, url, HTTPCLI_JSON_TEMPLATE, body, length);
}

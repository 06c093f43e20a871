/*
 * Creates and destroys client records, and holds the reply-parsing steps shared by the synchronous
 * and asynchronous paths. Create gives a record its initial body buffer and a channel. Close and
 * destroy hand a bound client to the asynchronous layer's release hook instead of touching its
 * channel. Head bytes build up in client->head until a blank line; parse_head then takes the
 * status and Content-Length and sizes the body. The bytes after the head seed the body, which is
 * trimmed to the announced length.
 */
#include "sdk/net/httpcli.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/net/http_head.h"
#include "sdk/runtime/bounded_copy.h"

const char* const HTTPCLI_SOAP_TEMPLATE =
    "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/soap+xml; "
    "charset=utf-8\r\nContent-Length:%d\r\n\r\n";
const char* const HTTPCLI_JSON_TEMPLATE =
    "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: "
    "application/json;charset=utf-8\r\nContent-Length:%d\r\n\r\n";

namespace {

bool copy_field(char* field, size_t size, const char* text) {
  return bounded_copy(field, size, text, CopyOverflow::kRefuse);
}

constexpr size_t kParseBuffer = 1500;

}  // namespace

onvif_httpcli* onvif_httpcli_create(const char* host, int port, const char* user,
                                    const char* password, const char* peer_id, int* code) {
  // Deletes the partly built record, and reports HTTPCLI_ERR_NOMEM for every failure, a field that
  // does not fit included.
  auto fail = [code](onvif_httpcli* c) -> onvif_httpcli* {
    delete c;
    if (code) *code = HTTPCLI_ERR_NOMEM;
    return nullptr;
  };
  auto* c = new (std::nothrow) onvif_httpcli();
  if (!c) return fail(nullptr);
  c->body.reset(new (std::nothrow) char[HTTPCLI_BODY_INITIAL]());
  if (!c->body) return fail(c);
  c->body_capacity = HTTPCLI_BODY_INITIAL;
  c->port = static_cast<uint16_t>(port);
  if (!copy_field(c->host, sizeof(c->host), host) ||
      !copy_field(c->peer_id, sizeof(c->peer_id), peer_id))
    return fail(c);
  // User and password are kept only when both are non-empty; otherwise both stay empty.
  if (user && *user && password && *password &&
      (!copy_field(c->user, sizeof(c->user), user) ||
       !copy_field(c->password, sizeof(c->password), password)))
    return fail(c);
  // A non-empty peer id selects a P2P channel, otherwise a plain TCP one.
  c->channel = c->peer_id[0] ? netchan_create(NETCHAN_P2P, c->host, port, c->peer_id)
                             : netchan_create(NETCHAN_TCP, c->host, port, nullptr);
  if (!c->channel) return fail(c);
  if (code) *code = 0;
  return c;
}

onvif_httpcli* onvif_httpcli_create_default() {
  return onvif_httpcli_create(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
}

void onvif_httpcli_destroy(onvif_httpcli** client) {
  if (!client || !*client) return;
  onvif_httpcli* c = *client;
  // forget is true here, so any table entry naming this client goes before the record is deleted.
  if (c->async.bound && c->async.release) c->async.release(c, true);
  netchan_destroy(&c->channel);
  delete c;
  *client = nullptr;
}

void onvif_httpcli_close(onvif_httpcli* client) {
  if (!client) return;
  if (client->async.bound && client->async.release) {
    client->async.release(client, false);
    return;
  }
  if (client->channel) client->channel->close(client->channel);
  client->recv_state = 0;
}

int onvif_httpcli_split_url(const char* url, char* host, int host_size, int* port, char* path,
                            int path_size) {
  if (!url || !host || !path || host_size < 1 || path_size < 1) return -1;
  const char* start = std::strstr(url, "http://");
  if (!start) return -1;
  start += 7;
  const char* colon = std::strchr(start, ':');
  const char* slash = std::strchr(start, '/');
  // The host ends at the first ':' or, without one, at the first '/'.
  const char* host_end = colon ? colon : (slash ? slash : start + std::strlen(start));
  size_t host_length = static_cast<size_t>(host_end - start);
  if (host_length >= static_cast<size_t>(host_size)) return -1;
  std::memcpy(host, start, host_length);
  host[host_length] = '\0';
  long value = 0;
  if (colon) {
    const char* p = colon + 1;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      if (value > 65535) return -1;
    }
  }
  if (port) *port = value == 0 ? 80 : static_cast<int>(value);
  // The path starts at the first '/' after the port or host, and is "/" when there is none.
  const char* path_start = colon ? std::strchr(colon, '/') : slash;
  if (!path_start) path_start = "/";
  size_t path_length = std::strlen(path_start);
  if (path_length >= static_cast<size_t>(path_size)) return -1;
  std::memcpy(path, path_start, path_length + 1);
  return 0;
}

int onvif_httpcli_format_header(const onvif_httpcli* client, const char* header_template,
                                int length, char* out, int size) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = snprintf(out, static_cast<size_t>(size), header_template, client->path, client->host,
                   length);
#pragma GCC diagnostic pop
  // snprintf returns the length it wanted, so n >= size means the header was cut short.
  return n < 0 || n >= size ? -1 : n;
}

void onvif_httpcli_reset_reply(onvif_httpcli* client) {
  client->head[0] = '\0';
  client->head_length = 0;
  client->status = 0;
  client->content_length = 0;
  client->has_content_length = false;
  client->received = 0;
  if (client->body) client->body[0] = '\0';
}

int onvif_httpcli_reserve_body(onvif_httpcli* client, uint32_t length) {
  // The extra byte is room for the terminating NUL.
  if (client->body_capacity >= length + 1) return 0;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[length + 4]());
  if (!grown) return -1;
  // The new buffer is always larger than the old capacity, so copying all of it keeps the current
  // contents.
  if (client->body) std::memcpy(grown.get(), client->body.get(), client->body_capacity);
  client->body = std::move(grown);
  client->body_capacity = length + 3;
  return 0;
}

int onvif_httpcli_parse_head(onvif_httpcli* client) {
  // The parse works on a copy because http_next_line writes NULs. The head itself stays whole for
  // later checks such as http_head_is_chunked. It holds at most 1025 bytes, which fit the
  // 1500-byte buffer with its NUL.
  char work[kParseBuffer];
  size_t n = strnlen(client->head, sizeof(client->head));
  std::memcpy(work, client->head, n);
  work[n] = '\0';
  char* line = work;
  char* next = http_next_line(line);
  client->status = http_parse_status(line);
  if (client->status < 0) return -1;
  if (!http_status_has_body(client->status)) {
    client->has_content_length = true;  // of length 0, whatever the head says
    return 0;
  }
  for (line = next; line; line = next) {
    next = http_next_line(line);
    int64_t length = 0;
    if (!http_parse_content_length(line, &length)) continue;
    if (length < 0 || length > HTTPCLI_MAX_CONTENT_LENGTH) return -1;
    uint32_t wanted = static_cast<uint32_t>(length);
    if (onvif_httpcli_reserve_body(client, wanted) != 0) return -1;
    client->content_length = wanted;
    client->has_content_length = true;
    // Only the first Content-Length line counts.
    break;
  }
  return 0;
}

namespace {
// Moves the bytes that followed the head to the start of the body.
void start_body(onvif_httpcli* client, const char* data, uint32_t count) {
  // Bytes beyond the body's capacity less the NUL are dropped.
  if (count > client->body_capacity - 1) count = client->body_capacity - 1;
  if (count) std::memmove(client->body.get(), data, count);
  client->received = count;
  client->body[count] = '\0';
}
}  // namespace

int onvif_httpcli_take_head(onvif_httpcli* client, const char* data, int count) {
  if (count < 0) return -1;
  uint32_t old = client->head_length;
  uint32_t room = HTTPCLI_HEAD_MAX - old;
  // Bytes past HTTPCLI_HEAD_MAX are not taken. The head array has one more byte, so the NUL always
  // fits.
  uint32_t take = static_cast<uint32_t>(count) < room ? static_cast<uint32_t>(count) : room;
  std::memcpy(client->head + old, data, take);
  uint32_t total = old + take;
  client->head[total] = '\0';
  // Search the accumulated head: the blank line may straddle two receives.
  uint32_t end = http_find_blank_line(client->head, total, old >= 3 ? old - 3 : 0);
  if (!end) {
    client->head_length = total;
    // A full head buffer with no blank line means the head is too long.
    return total >= HTTPCLI_HEAD_MAX ? -1 : 1;
  }
  client->head_length = end;
  client->head[end] = '\0';
  if (onvif_httpcli_parse_head(client) != 0) return -1;
  // This is how many of this call's bytes belong to the head: with old = 10 and end = 11, it is 1.
  uint32_t used = end - old;
  if (http_status_is_interim(client->status)) {
    // The final reply's head follows; what came after this one begins it.
    onvif_httpcli_reset_reply(client);
    // Each interim head recurses once on the bytes that follow it.
    return onvif_httpcli_take_head(client, data + used, count - static_cast<int>(used));
  }
  start_body(client, data + used, static_cast<uint32_t>(count) - used);
  // Bytes past the announced length are cut off.
  onvif_httpcli_trim_body(client);
  return 0;
}

void onvif_httpcli_trim_body(onvif_httpcli* client) {
  // Only a known length limits the body.
  if (client->has_content_length && client->received > client->content_length) {
    client->received = client->content_length;
    client->body[client->received] = '\0';
  }
}

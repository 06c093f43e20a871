// The asynchronous layer: one receive thread watches the sockets of the
// registered clients, finishes their connects and sends, reads their replies
// and queues the owner of each complete one.
#include "sdk/net/http_async.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/win32/never_destroyed.h"
#include "platform/win32/time.h"
#include "sdk/net/net_socket.h"
#include "sdk/runtime/bytefifo.h"
#include "sdk/runtime/hashtab.h"
#include "sdk/runtime/semaphore.h"
#include "sdk/runtime/thread_util.h"

namespace {

struct Entry {
  void* owner;
  onvif_httpcli* client;
};

struct Layer {
  hashtab* table = nullptr;
  bytefifo* ring = nullptr;
  HANDLE done = nullptr;  // counts queued completions
  std::atomic<bool> running{false};
  HANDLE receiver = nullptr;
  HANDLE dispatcher = nullptr;
  http_async_complete_fn on_complete = nullptr;
  // Set when the callback itself stopped the layer: the dispatcher frees it.
  bool free_on_exit = false;
};

// The layer's lock. It outlives start and stop so that closing a client is
// always serialised with the receive thread. Taken before the table's lock.
std::mutex layer_lock;
Layer* layer = nullptr;  // guarded by layer_lock
// With layer_lock: a client registered or the layer stopping. With no client
// registered the receive thread waits on it without a time-out, also while a
// process exits without the library's stop: never destroyed.
NeverDestroyed<std::condition_variable> work_changed_storage;
std::condition_variable& work_changed = *work_changed_storage;
// Serialises start and stop; never taken by the layer's threads.
std::mutex life_lock;
// The running layer as its completion consumer sees it.
std::atomic<Layer*> consumer_view{nullptr};
std::atomic<uint64_t> connection_ids{0};

constexpr int kPassMs = 100;

void free_layer(Layer* l) {
  if (!l) return;
  if (l->table) {
    std::vector<Entry*> entries;
    hashtab_lock(l->table);
    hashtab_foreach(
        l->table,
        [](const void*, void* value, void* out) {
          static_cast<std::vector<Entry*>*>(out)->push_back(static_cast<Entry*>(value));
          return 1;
        },
        &entries);
    hashtab_unlock(l->table);
    for (Entry* e : entries) delete e;
    hashtab_destroy(l->table);
  }
  if (l->ring) bytefifo_free(l->ring);
  if (l->done) zr::sem_close(l->done);
  delete l;
}

std::vector<Entry*> all_entries(Layer* l) {
  std::vector<Entry*> entries;
  hashtab_foreach(
      l->table,
      [](const void*, void* value, void* out) {
        static_cast<std::vector<Entry*>*>(out)->push_back(static_cast<Entry*>(value));
        return 1;
      },
      &entries);
  return entries;
}

// Under the layer's lock.
void close_connection(onvif_httpcli* client) {
  if (client->channel) client->channel->close(client->channel);
  client->async.connecting = false;
  std::string().swap(client->async.pending);
  client->async.pending_sent = 0;
}

// Under both locks: the connection is over and the owner leaves the table
// (its request timer resends).
void drop(Layer* l, Entry* e) {
  close_connection(e->client);
  hashtab_remove(l->table, e->owner);
  delete e;
}

// Sends what the socket takes now; 0 (done or waiting for room), -1 failed.
int flush(onvif_httpcli* client) {
  auto& a = client->async;
  SOCKET s = client->channel->sock.load();
  while (a.pending_sent < a.pending.size()) {
    ssize_t n = ::send(s, a.pending.data() + a.pending_sent, a.pending.size() - a.pending_sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      a.pending_sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
  std::string().swap(a.pending);
  a.pending_sent = 0;
  return 0;
}

// One receive without waiting: bytes, 0 peer closed, -1 failed, -2 nothing yet.
int receive(SOCKET s, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::recv(s, buffer, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
  return static_cast<int>(n);
}

void complete(Layer* l, Entry* e) {
  onvif_httpcli* c = e->client;
  c->recv_state = 3;
  c->body[c->received] = '\0';
  // Owner pointers are 64-bit here: 8 bytes per completion. One that does not
  // fit is dropped; the consumer is still woken and finds nothing.
  uint64_t word = reinterpret_cast<uintptr_t>(e->owner);
  bytefifo_write(l->ring, &word, sizeof(word));
  zr::sem_post(l->done);
}

// Under both locks; the socket was reported readable.
void on_readable(Layer* l, Entry* e) {
  onvif_httpcli* c = e->client;
  SOCKET s = c->channel->sock.load();
  char buffer[HTTPCLI_HEAD_MAX];
  switch (c->recv_state) {
    case 0:
    case 1: {
      if (c->recv_state == 0) onvif_httpcli_reset_reply(c);
      int n = receive(s, buffer, sizeof(buffer));
      if (n == -2) return;
      if (n <= 0) return drop(l, e);
      int r = onvif_httpcli_take_head(c, buffer, n);
      if (r == 1) {
        c->recv_state = 1;
      } else if (r == 0) {
        if (c->received >= c->content_length) complete(l, e);
        else c->recv_state = 2;
      } else {
        // Too long or unusable: stop reading this reply. The owner stays
        // registered; its request timer resends.
        close_connection(c);
      }
      return;
    }
    case 2: {
      uint32_t want = c->content_length - c->received;
      uint32_t room = c->body_capacity - 1 - c->received;
      if (want > room) want = room;
      if (want == 0) return complete(l, e);
      int n = receive(s, c->body.get() + c->received, want);
      if (n == -2) return;
      if (n <= 0) return drop(l, e);  // the body stays incomplete
      c->received += static_cast<uint32_t>(n);
      if (c->received >= c->content_length) complete(l, e);
      return;
    }
    default: {
      int n = receive(s, buffer, sizeof(buffer));
      if (n == -2 || n > 0) return;
      return drop(l, e);
    }
  }
}

void on_ready(Layer* l, Entry* e, short revents) {
  onvif_httpcli* c = e->client;
  const short done_events = POLLOUT | POLLERR | POLLHUP;
  if (c->async.connecting) {
    if (!(revents & done_events)) return;
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(c->channel->sock.load(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
        error != 0)
      return drop(l, e);
    c->async.connecting = false;
  }
  if (!c->async.pending.empty() && flush(c) != 0) return drop(l, e);
  if (revents & (POLLIN | POLLERR | POLLHUP)) on_readable(l, e);
}

struct Watched {
  void* owner;
  onvif_httpcli* client;
  uint64_t connection;
};

// Whether a connect that is still marked as under way has in fact finished
// (or failed): the socket reports it at once.
bool connect_settled(SOCKET s) {
  pollfd probe{s, POLLOUT, 0};
  int rc;
  do {
    rc = ::poll(&probe, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

DWORD receive_thread(void* argument) {
  auto* l = static_cast<Layer*>(argument);
  std::vector<Watched> watched;
  std::vector<pollfd> fds;
  watched.reserve(HTTP_ASYNC_MAX_WATCHED);
  fds.reserve(HTTP_ASYNC_MAX_WATCHED);
  size_t first = 0;  // where this pass starts in the table: every client gets its turn
  while (l->running.load()) {
    watched.clear();
    fds.clear();
    {
      // While clients are registered the pass keeps its 100 ms period.
      std::unique_lock<std::mutex> hold(layer_lock);
      work_changed.wait(hold, [l] {
        if (!l->running.load()) return true;
        HashtabLock table(l->table);
        return hashtab_count(l->table) > 0;
      });
      if (!l->running.load()) break;
      HashtabLock table(l->table);
      uint64_t now = GetTickCount64();
      std::vector<Entry*> entries = all_entries(l);
      if (!entries.empty()) {
        first = (first + HTTP_ASYNC_MAX_WATCHED) % entries.size();
        std::rotate(entries.begin(), entries.begin() + first, entries.end());
      }
      for (Entry* e : entries) {
        onvif_httpcli* c = e->client;
        netchan* ch = c->channel;
        SOCKET s = ch ? ch->sock.load() : INVALID_SOCKET;
        if (s == INVALID_SOCKET) continue;
        // A client beyond this pass's limit may not have been looked at for
        // a while: only a connect still under way has timed out.
        if (c->async.connecting && now - c->async.connect_started >= NET_CONNECT_TIMEOUT_MS &&
            !connect_settled(s)) {
          drop(l, e);
          continue;
        }
        if (fds.size() >= static_cast<size_t>(HTTP_ASYNC_MAX_WATCHED)) continue;
        short events = c->async.connecting ? POLLOUT
                       : POLLIN | (c->async.pending.empty() ? 0 : POLLOUT);
        fds.push_back(pollfd{s, events, 0});
        watched.push_back(Watched{e->owner, c, c->async.generation});
      }
    }
    int rc = ::poll(fds.data(), fds.size(), kPassMs);
    if (rc < 0 && errno != EINTR) Sleep(kPassMs);
    if (rc <= 0) continue;
    std::lock_guard<std::mutex> hold(layer_lock);
    HashtabLock table(l->table);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents || (fds[i].revents & POLLNVAL)) continue;
      // The connection may have been closed, and its descriptor number reused,
      // since the poll began: act only on the very connection that was polled.
      auto* e = static_cast<Entry*>(hashtab_find(l->table, watched[i].owner));
      if (!e || e->client != watched[i].client) continue;
      onvif_httpcli* c = e->client;
      if (c->async.generation != watched[i].connection || !c->channel ||
          c->channel->sock.load() != fds[i].fd)
        continue;
      on_ready(l, e, fds[i].revents);
    }
  }
  return 0;
}

void* wait_done(Layer* l) {
  zr::sem_wait(l->done);
  uint64_t word = 0;
  if (bytefifo_read(l->ring, &word, sizeof(word)) != static_cast<int>(sizeof(word)))
    return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(word));
}

DWORD dispatch_thread(void* argument) {
  auto* l = static_cast<Layer*>(argument);
  while (l->running.load()) {
    void* owner = wait_done(l);
    if (owner && l->running.load()) l->on_complete(owner);
  }
  if (l->free_on_exit) {
    HANDLE self = l->dispatcher;
    free_layer(l);
    thread_close(self);
  }
  return 0;
}

// Clears the run flag and wakes a receive thread waiting for clients.
void stop_running(Layer* l) {
  {
    std::lock_guard<std::mutex> hold(layer_lock);
    l->running.store(false);
  }
  work_changed.notify_all();
}

void join(HANDLE& thread) {
  if (!thread) return;
  thread_join(thread);
  thread_close(thread);
  thread = nullptr;
}

}  // namespace

int http_async_start(http_async_complete_fn on_complete) {
  std::lock_guard<std::mutex> life(life_lock);
  {
    std::lock_guard<std::mutex> hold(layer_lock);
    if (layer) return -1;
  }
  auto* l = new (std::nothrow) Layer();
  if (!l) return -1;
  l->table = hashtab_create(1024, hashtab_ptr_hash, hashtab_ptr_equal);
  l->ring = bytefifo_create(HTTP_ASYNC_RING_SIZE);
  if (!l->table || !l->ring || zr::sem_create(0, &l->done) != 0) {
    free_layer(l);
    return -1;
  }
  l->on_complete = on_complete;
  l->running.store(true);
  l->receiver = thread_start(receive_thread, l);
  if (l->receiver && on_complete) l->dispatcher = thread_start(dispatch_thread, l);
  if (!l->receiver || (on_complete && !l->dispatcher)) {
    stop_running(l);
    join(l->receiver);
    free_layer(l);
    return -1;
  }
  consumer_view.store(l);
  std::lock_guard<std::mutex> hold(layer_lock);
  layer = l;
  return 0;
}

void http_async_stop() {
  std::lock_guard<std::mutex> life(life_lock);
  Layer* l;
  {
    std::lock_guard<std::mutex> hold(layer_lock);
    l = layer;
    layer = nullptr;
  }
  if (!l) return;
  // The completion callback may stop the layer: its own thread cannot be
  // joined, so that thread frees the layer when the callback returns.
  bool from_callback = l->dispatcher && GetThreadId(l->dispatcher) == GetCurrentThreadId();
  stop_running(l);
  if (l->dispatcher && !from_callback) {
    zr::sem_post(l->done);
    join(l->dispatcher);
  }
  join(l->receiver);
  consumer_view.store(nullptr);
  {
    std::lock_guard<std::mutex> hold(layer_lock);
    HashtabLock table(l->table);
    for (Entry* e : all_entries(l)) e->client->async.bound = false;
  }
  if (from_callback) l->free_on_exit = true;
  else free_layer(l);
}

int http_async_register(void* owner, onvif_httpcli* client) {
  if (!owner || !client) return -1;
  std::lock_guard<std::mutex> hold(layer_lock);
  if (!layer) return -1;
  HashtabLock table(layer->table);
  auto* e = static_cast<Entry*>(hashtab_find(layer->table, owner));
  if (e) {
    e->client = client;
  } else {
    e = new (std::nothrow) Entry{owner, client};
    if (!e) return -1;
    hashtab_insert(layer->table, owner, e);
    if (hashtab_find(layer->table, owner) != e) {
      delete e;
      return -1;
    }
  }
  client->async.bound = true;
  client->async.release = http_async_release_client;
  work_changed.notify_all();
  return 0;
}

int http_async_unregister(void* owner) {
  std::lock_guard<std::mutex> hold(layer_lock);
  if (!layer) return -1;
  HashtabLock table(layer->table);
  delete static_cast<Entry*>(hashtab_remove(layer->table, owner));
  return 0;
}

int http_async_is_registered(void* owner) {
  std::lock_guard<std::mutex> hold(layer_lock);
  if (!layer) return 0;
  HashtabLock table(layer->table);
  return hashtab_contains(layer->table, owner);
}

void* http_async_wait_done() {
  Layer* l = consumer_view.load();
  return l ? wait_done(l) : nullptr;
}

void http_async_wake() {
  Layer* l = consumer_view.load();
  if (l) zr::sem_post(l->done);
}

void http_async_release_client(onvif_httpcli* client, bool forget) {
  std::lock_guard<std::mutex> hold(layer_lock);
  if (layer && forget) {
    HashtabLock table(layer->table);
    for (Entry* e : all_entries(layer)) {
      if (e->client != client) continue;
      hashtab_remove(layer->table, e->owner);
      delete e;
    }
  }
  close_connection(client);
  client->recv_state = 0;
  if (forget) client->async.bound = false;
}

int onvif_httpcli_post_soap_async(onvif_httpcli* client, const char* url, const char* body,
                                  int length) {
  if (!client || length < 0 || (length > 0 && !body)) return -1;
  char host[sizeof(client->host)];
  char path[sizeof(client->path)];
  int port = 0;
  if (onvif_httpcli_split_url(url, host, sizeof(host), &port, path, sizeof(path)) != 0) return -1;
  if (std::strcmp(host, client->host) != 0 || port != client->port) return -1;

  std::lock_guard<std::mutex> hold(layer_lock);
  netchan* ch = client->channel;
  if (!layer || !client->async.bound || !ch) return HTTPCLI_ERR_IO;
  std::memcpy(client->path, path, sizeof(path));
  char header[HTTPCLI_HEADER_MAX];
  int header_length = onvif_httpcli_format_header(client, HTTPCLI_SOAP_TEMPLATE, length, header,
                                                  sizeof(header));
  if (header_length < 0) return HTTPCLI_ERR_IO;
  auto& a = client->async;
  if (!ch->is_connected(ch)) {
    std::string().swap(a.pending);
    a.pending_sent = 0;
    // Never wait for a connect here: callers hold the device locks. The
    // receive thread sees it finish (or time out after 5 seconds).
    int rc = ch->connect_start ? ch->connect_start(ch) : ch->connect(ch);
    if (rc < 0) return HTTPCLI_ERR_IO;
    a.connecting = rc == 1;
    a.connect_started = GetTickCount64();
    a.generation = ++connection_ids;
  }
  try {
    a.pending.append(header, static_cast<size_t>(header_length));
    if (length > 0) a.pending.append(body, static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    close_connection(client);
    return HTTPCLI_ERR_IO;
  }
  if (!a.connecting && flush(client) != 0) {
    close_connection(client);
    return HTTPCLI_ERR_IO;
  }
  return 0;
}

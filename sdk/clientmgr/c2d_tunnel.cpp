#include "sdk/clientmgr/c2d_tunnel.h"

#include <cjson/cJSON.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "cloud/crypto/md5.h"
#include "cloud/crypto/rsa.h"
#include "include/ZROnvif.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "sdk/net/netchan.h"
#include "platform/settings/zronvif_settings.h"

namespace {

constexpr size_t kDevinfoFrameMax = 1024;
constexpr size_t kFrameMax = 2048;
constexpr size_t kDevinfoReplySize = 20480;
constexpr int kReadMs = 100;
constexpr int kEmptyReads = 50;
constexpr size_t kBindMessageMax = 256;
// A whole reply is due within 10 s of the request (of the last 202 for a
// bind); a device that keeps saying 202 is given 60 s in all.
constexpr int kReplyDeadlineMs = 10000;
constexpr int kBindDeadlineMs = 60000;
// A protected field could not be encrypted: a code of its own, apart from
// -2 (no manager list).
constexpr int kNotProtected = ZR_DEVCMD_NOT_ENCRYPTED;

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

std::string print_compact(const cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// Adds the field encrypted for the device; false when the wrapper refuses
// the text (too long, or the key is unusable): nothing goes out then.
bool add_protected(cJSON* json, const char* name, const char* text) {
  char field[kRsaTextCapacity] = "";
  if (c2d_encrypt_field(text ? text : "", field) <= 0) return false;
  return cJSON_AddStringToObject(json, name, field) != nullptr;
}

// Frames and writes the request; -4 when it is too long or nothing went.
int send_framed(netchan* channel, const cJSON* json, size_t limit) {
  const std::string body = print_compact(json);
  const std::string frame = "===" + std::to_string(body.size()) + "$$$" + body;
  if (frame.size() > limit) return -4;
  return channel->send(channel, frame.data(), static_cast<int>(frame.size())) > 0 ? 0 : -4;
}

int integer_res(const cJSON* json) {
  const cJSON* res = cJSON_GetObjectItemCaseSensitive(json, "res");
  return cJSON_IsNumber(res) ? res->valueint : -7;
}

using Clock = std::chrono::steady_clock;

// One read of what has arrived, waiting at most 100 ms (less near the
// deadline): the bytes read, 0 when nothing came (a closed peer reads as
// nothing), -5 when the receive failed or the tunnel is being closed, -6
// once the deadline has passed.
int read_some(const TunnelHold& hold, char* into, size_t room, Clock::time_point deadline) {
  if (hold.closing()) return -5;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return -6;
  netchan* channel = hold.channel();
  pollfd pfd{channel->sock.load(), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kReadMs)));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -5;
  if (rc == 0) return 0;
  const int got = channel->recv(channel, into, static_cast<int>(room));
  return got < 0 ? -5 : got;
}

// Reads until something arrives and appends it to into[*held, limit): the
// bytes added, or what read_some fails with; -6 after kEmptyReads reads in a
// row brought nothing.
int read_more(const TunnelHold& hold, char* into, size_t* held, size_t limit,
              Clock::time_point deadline) {
  for (int empty = 0; empty < kEmptyReads; ++empty) {
    const int n = read_some(hold, into + *held, limit - *held, deadline);
    if (n < 0) return n;
    if (n == 0) continue;
    *held += static_cast<size_t>(n);
    return n;
  }
  return -6;
}

// The reply of "c2d.get_devinfo": read until the whole buffer parses, within
// the reply deadline counted from the request.
int c2d_read_reply(const TunnelHold& hold, std::string* reply) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyDeadlineMs);
  std::vector<char> buffer(kDevinfoReplySize + 1, 0);
  size_t held = 0;
  while (held < kDevinfoReplySize) {
    const int n = read_more(hold, buffer.data(), &held, kDevinfoReplySize, deadline);
    if (n < 0) return n;
    Json json(cJSON_ParseWithLength(buffer.data(), held), cJSON_Delete);
    if (!json) continue;
    const int res = integer_res(json.get());
    if (res == 200 && reply) *reply = print_compact(json.get());
    return res;
  }
  return -7;  // a full buffer that never parsed
}

// Replies of "c2d.bind_user": messages up to their first "}", 202 while the
// device works, the first other result ends it. Each reply is due within the
// reply deadline of the request or of the last 202; the 202s within an
// overall deadline.
int read_bind_reply(const TunnelHold& hold) {
  const Clock::time_point sent = Clock::now();
  const Clock::time_point last = sent + std::chrono::milliseconds(kBindDeadlineMs);
  Clock::time_point deadline = std::min(last, sent + std::chrono::milliseconds(kReplyDeadlineMs));
  std::vector<char> buffer(kFrameMax + 1, 0);
  size_t held = 0;
  for (;;) {
    if (held >= kFrameMax) return -7;  // full without a message end
    const int n = read_more(hold, buffer.data(), &held, kFrameMax, deadline);
    if (n < 0) return n;
    int result = 0;
    for (;;) {
      char* end = static_cast<char*>(std::memchr(buffer.data(), '}', held));
      if (!end) break;
      const size_t length = static_cast<size_t>(end - buffer.data()) + 1;
      Json json(length <= kBindMessageMax ? cJSON_ParseWithLength(buffer.data(), length) : nullptr, cJSON_Delete);
      result = json ? integer_res(json.get()) : -7;
      std::memmove(buffer.data(), buffer.data() + length, held - length);
      held -= length;
      buffer[held] = '\0';
      if (result == 202)
        deadline = std::min(last, Clock::now() + std::chrono::milliseconds(kReplyDeadlineMs));
    }
    if (result != 0 && result != 202) return result;
  }
}

uint32_t time_stamp() { return static_cast<uint32_t>(std::time(nullptr)); }

// "k" of "c2d.get_devinfo" and "c2d.bind_user": md5 of "<t_s>|<token>".
std::string c2d_make_key(uint32_t t) { return md5_hex(std::to_string(t) + "|" + c2d_tunnel_token()); }

// "k" of "c2d.ptz": md5 of "<user>|<password>|<t_s>|<token>".
std::string c2d_make_key_ptz(const tunnel_credentials& c, uint32_t t) {
  char head[256];
  std::snprintf(head, sizeof head, "%s|%s|%d|", c.user, c.password, static_cast<int>(t));
  return md5_hex(std::string(head) + c2d_tunnel_token());
}

}  // namespace

std::string c2d_tunnel_token() { return zr_setting("C2D_TUNNEL_TOKEN"); }

int c2d_get_devinfo(clientmgr* manager, intptr_t tunnel, const char* user, const char* password,
                    std::string* reply) {
  TunnelHold hold(manager, tunnel);
  if (hold.status() != 0) return hold.status();
  const uint32_t t = time_stamp();
  Json json(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(json.get(), "msg", "c2d.get_devinfo");
  cJSON_AddNumberToObject(json.get(), "ver", manager->type);
  cJSON_AddNumberToObject(json.get(), "t_s", t);
  cJSON_AddStringToObject(json.get(), "k", c2d_make_key(t).c_str());
  if (!add_protected(json.get(), "dev_user", user) || !add_protected(json.get(), "dev_pass", password))
    return kNotProtected;
  const int sent = send_framed(hold.channel(), json.get(), kDevinfoFrameMax);
  if (sent != 0) return sent;
  return c2d_read_reply(hold, reply);
}

int c2d_bind_user(clientmgr* manager, intptr_t tunnel, const char* server_address, const char* device_name,
                  const char* user, const char* password, const char* bind_user, const char* bind_password,
                  int onvif_port) {
  TunnelHold hold(manager, tunnel);
  if (hold.status() != 0) return hold.status();
  const uint32_t t = time_stamp();
  Json json(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(json.get(), "msg", "c2d.bind_user");
  cJSON_AddNumberToObject(json.get(), "t_s", t);
  cJSON_AddStringToObject(json.get(), "k", c2d_make_key(t).c_str());
  cJSON_AddStringToObject(json.get(), "svr_addr", server_address ? server_address : "");
  cJSON_AddStringToObject(json.get(), "dev_name", device_name ? device_name : "");
  if (!add_protected(json.get(), "dev_user", user) || !add_protected(json.get(), "dev_pass", password) ||
      !add_protected(json.get(), "bind_user", bind_user) || !add_protected(json.get(), "bind_pass", bind_password))
    return kNotProtected;
  cJSON_AddNumberToObject(json.get(), "onvif_port", onvif_port);
  const int sent = send_framed(hold.channel(), json.get(), kFrameMax);
  if (sent != 0) return sent;
  return read_bind_reply(hold);
}

int c2d_ptz(clientmgr* manager, intptr_t tunnel, int channel, int stream, int motion, int speed) {
  TunnelHold hold(manager, tunnel);
  if (hold.status() != 0) return hold.status();
  const uint32_t t = time_stamp();
  Json json(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(json.get(), "msg", "c2d.ptz");
  cJSON_AddNumberToObject(json.get(), "t_s", t);
  cJSON_AddStringToObject(json.get(), "k", c2d_make_key_ptz(hold.credentials(), t).c_str());
  cJSON_AddNumberToObject(json.get(), "cid", channel);
  cJSON_AddNumberToObject(json.get(), "sid", stream);
  struct Move {
    const char* field;
    int sign;
  };
  // Motion types 1..6: tilt down/up, pan left/right, zoom in/out.
  static const Move kMoves[] = {{"ts", -1}, {"ts", 1}, {"ps", -1}, {"ps", 1}, {"zs", 1}, {"zs", -1}};
  if (motion == 0) {
    cJSON_AddNumberToObject(json.get(), "type", 0);
  } else if (motion >= 1 && motion <= 6) {
    cJSON_AddNumberToObject(json.get(), "type", 3);
    cJSON_AddNumberToObject(json.get(), kMoves[motion - 1].field, kMoves[motion - 1].sign * speed);
  }
  return send_framed(hold.channel(), json.get(), kFrameMax);
}

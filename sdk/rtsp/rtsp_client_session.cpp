// The session steps: connect, DESCRIBE, SETUP, PLAY, TEARDOWN, and the opening
// that runs them in up to three rounds.
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/win32/time.h"
#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtp_encodings.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"
#include "sdk/runtime/thread_util.h"
#include "sdk/runtime/bounded_copy.h"

namespace {

constexpr int kDescribeBuffer = 4096;
constexpr int kReplyBuffer = 1024;

bool copy_field(char* field, size_t size, const char* text) {
  return bounded_copy(field, size, text, CopyOverflow::kRefuse);
}

std::shared_ptr<rtsp_conn> current_conn(rtsp_client* client) {
  std::lock_guard<std::mutex> hold(client->conn_lock);
  return client->conn;
}

// Sends a request; the clock of its whole reply starts with it.
int send_request(rtsp_client* client, const std::string& text) {
  std::shared_ptr<rtsp_conn> conn = current_conn(client);
  if (!conn) return -1;
  rtsp_conn_start_reply_clock(conn.get(), client->reply_time_ms);
  return rtsp_conn_send_all(conn.get(), text.data(), static_cast<int>(text.size()));
}

// Clears the reply clock when a step ends, so that later waits (the first
// media bytes, the receive thread) run without it.
class ReplyClockScope {
public:
  explicit ReplyClockScope(rtsp_client* client) : conn_(current_conn(client)) {}
  ~ReplyClockScope() { rtsp_conn_start_reply_clock(conn_.get(), 0); }
  ReplyClockScope(const ReplyClockScope&) = delete;
  ReplyClockScope& operator=(const ReplyClockScope&) = delete;

private:
  std::shared_ptr<rtsp_conn> conn_;
};

// The reply's time ran out before its head was whole: the step fails as it
// does for a camera that stays silent.
bool reply_late(rtsp_client* client, const char* buf) {
  std::shared_ptr<rtsp_conn> conn = current_conn(client);
  // A head already complete is kept even if the clock has expired.
  return rtsp_conn_reply_overdue(conn.get()) && !strstr(buf, "\r\n\r\n");
}

int wait_readable(rtsp_client* client, int ms) {
  std::shared_ptr<rtsp_conn> conn = current_conn(client);
  return conn ? rtsp_conn_wait_readable(conn.get(), ms) : -1;
}

int recv_until_blank(rtsp_client* client, char* buf, int max, int ms) {
  std::shared_ptr<rtsp_conn> conn = current_conn(client);
  return conn ? rtsp_conn_recv_until_blank(conn.get(), buf, max, ms) : 0;
}

// Reads a reply to a request just sent: the status, -5 when nothing became
// readable in time, -3 when nothing was read, -1 for text that does not parse.
int read_reply(rtsp_client* client, int wait_ms, char* buf, char** body, int* held) {
  if (wait_readable(client, wait_ms) <= 0) return -5;
  *held = recv_until_blank(client, buf, kDescribeBuffer, 5000);
  if (reply_late(client, buf)) return -5;
  if (*held <= 0) return -3;
  return rtsp_parse_response(buf, &client->reply, body);
}

// Moves the body to the buffer's start and completes it to Content-Length:
// 0, -3 when it cannot be had, -5 when its time ran out.
int read_body(rtsp_client* client, char* buf, char* body, int held) {
  int length = client->reply.content_length;
  if (length <= 0) return -3;
  int head = static_cast<int>(body - buf);
  if (length > kDescribeBuffer - head) return -3;  // head and body must fit the buffer
  int have = held - head;
  if (have > length) have = length;
  memmove(buf, body, static_cast<size_t>(have));
  std::shared_ptr<rtsp_conn> conn = current_conn(client);
  while (have < length) {
    if (!conn || rtsp_conn_wait_readable(conn.get(), 5000) <= 0)
      return rtsp_conn_reply_overdue(conn.get()) ? -5 : -3;
    int got = rtsp_conn_recv(conn.get(), buf + have, length - have);
    if (got <= 0) return -3;
    have += got;
  }
  buf[have] = '\0';
  return 0;
}

void free_codecs(rtsp_client* client) {
  // Under talk_lock, the lock under which the decoders and encoders are also installed.
  std::lock_guard<std::mutex> hold(client->talk_lock);
  rtsp_media* media = client->media;
  if (!media) return;
  for (rtsp_track& track : media->tracks) {
    codec_object_free(track.video_decoder);
    track.video_decoder = nullptr;
    audio_codec_free(track.audio_decoder);
    track.audio_decoder = nullptr;
    audio_codec_free(track.backchannel_encoder);
    track.backchannel_encoder = nullptr;
  }
}

// Stops the receive thread and frees the decoders, the media session and the
// connection (its socket is closed only after the thread has been joined).
void release_round(rtsp_client* client) {
  rtsp_client_stop_recv(client);
  free_codecs(client);
  rtsp_media* media = nullptr;
  {
    std::lock_guard<std::mutex> hold(client->talk_lock);
    std::swap(media, client->media);
  }
  rtsp_media_free(media);
  std::shared_ptr<rtsp_conn> conn;
  {
    std::lock_guard<std::mutex> hold(client->conn_lock);
    conn.swap(client->conn);
  }
  if (conn) conn->stop_fn(conn.get());
}

// The encoding of a static audio payload type, for an SDP that names none.
const char* default_audio_encoding(unsigned payload_type) {
  // The encoding named by the static payload type; empty text when the type has none.
  const rtp_encoding* encoding =
      rtp_encoding_for_payload_type(static_cast<int>(payload_type), rtp_media_kind::audio);
  return encoding ? encoding->name : "";
}

void setup_video_track(rtsp_client* client, int index) {
  const sdp_media& m = client->sdp.media[index];
  rtsp_track* track = &client->media->tracks[index];
  copy_field(track->encoding, sizeof track->encoding, m.encoding);
  track->payload_type = static_cast<int>(m.payload_type);
  track->video_medium = &m;
  track->clock_rate = m.clock_rate;  // the jitter buffer's time base
  // A dimension the SDP leaves out keeps the value from an earlier track.
  if (m.width) client->video_width = m.width;
  if (m.height) client->video_height = m.height;
  track->width = client->video_width;
  track->height = client->video_height;
  vdec_ctx* dec = video_decoder_create(m.encoding);
  if (dec) {
    std::lock_guard<std::mutex> hold(client->talk_lock);
    dec->ops->init(dec, client->video_output_mode);
    track->video_decoder = dec;
    client->video_kind = dec->kind;
  }
  client->media->video_track = track;
}

void setup_audio_track(rtsp_client* client, int index) {
  const sdp_media& m = client->sdp.media[index];
  rtsp_track* track = &client->media->tracks[index];
  const char* name = m.encoding[0] ? m.encoding : default_audio_encoding(m.payload_type);
  copy_field(track->encoding, sizeof track->encoding, name);
  track->payload_type = static_cast<int>(m.payload_type);
  track->audio_medium = &m;
  track->clock_rate = m.clock_rate;
  track->bits_per_sample = m.bits_per_sample;
  track->channels = m.channels;
  // Audio starts disabled.
  track->enabled.store(0);
  adec_ctx* dec = audio_decoder_create(name);
  if (dec) {
    std::lock_guard<std::mutex> hold(client->talk_lock);
    dec->dec_ops->open(dec, static_cast<int>(m.clock_rate), m.bits_per_sample,
                       static_cast<int>(m.channels), client->audio_mode);
    track->audio_decoder = dec;
    client->audio_codec_id = dec->codec;
    client->audio_clock_rate = m.clock_rate;
    client->audio_bits_per_sample = m.bits_per_sample;
    client->audio_channels = m.channels;
  }
  client->media->audio_track = track;
}

// The refusal holds a Digest challenge that renewed the nonce answered.
bool nonce_renewed(const rtsp_reply& reply, const std::string& answered) {
  // True only for a stale Digest refusal whose nonce differs from the one just answered.
  return reply.auth_scheme == rtsp_auth_digest && reply.stale && answered != reply.nonce;
}

void take_session_id(rtsp_client* client) {
  if (client->reply.session_id[0])
    copy_field(client->session_id, sizeof client->session_id, client->reply.session_id);
}

}  // namespace

void rtsp_client_log(rtsp_client* client, const char* format, ...) {
  if (!client || !client->log) return;
  SYSTEMTIME t{};
  GetSystemTime(&t);
  char line[1024];
  // A UTC timestamp prefix. The message is cut to fit the 1024-byte line.
  int n = snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay,
                   t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  va_list args;
  va_start(args, format);
  vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
  va_end(args);
  client->log(client->manager, line);
}

int rtsp_parse_url(rtsp_client* client, const char* url) {
  if (!url || strncmp(url, "rtsp://", 7) != 0) return -1;
  const char* host = url + 7;
  size_t n = strcspn(host, ":/");
  if (n == 0 || n > 63) return -1;
  memcpy(client->host, host, n);
  client->host[n] = '\0';
  unsigned long port = 0;
  if (host[n] == ':') {
    const char* digits = host + n + 1;
    size_t count = strspn(digits, "0123456789");
    if (digits[count] != '\0' && digits[count] != '/') return -1;
    if (count > 5) return -1;
    port = count ? strtoul(digits, nullptr, 10) : 0;
    if (port > 65535) return -1;
  }
  client->port = static_cast<uint16_t>(port ? port : 554);
  return 0;
}

rtsp_client* rtsp_client_new(const char* url, const char* user, const char* password, int conn_type,
                             int video_output_mode, int audio_mode) {
  // Returns null for a missing text, an unknown connection type, a field that does not fit, or a
  // URL that does not parse. The backchannel is asked for by default.
  if (!url || !user || !password) return nullptr;
  if (conn_type != rtsp_conn_tcp && conn_type != rtsp_conn_p2p) return nullptr;
  rtsp_client* client = new (std::nothrow) rtsp_client;
  if (!client) return nullptr;
  if (!copy_field(client->url, sizeof client->url, url) ||
      !copy_field(client->user, sizeof client->user, user) ||
      !copy_field(client->password, sizeof client->password, password) ||
      rtsp_parse_url(client, url) != 0) {
    delete client;
    return nullptr;
  }
  client->conn_type = conn_type;
  client->video_output_mode = video_output_mode;
  client->audio_mode = audio_mode;
  client->backchannel.store(1);
  return client;
}

void rtsp_client_set_peer_id(rtsp_client* client, const char* peer_id) {
  if (!client) return;
  // Longer ids are cut to fit; the field always ends in a terminator.
  size_t n = peer_id ? strnlen(peer_id, sizeof client->peer_id - 1) : 0;
  if (n) memcpy(client->peer_id, peer_id, n);
  client->peer_id[n] = '\0';
}

bool rtsp_client_stopped(const rtsp_client* client) { return client->stop_flag.load() != 0; }

void rtsp_client_stop(rtsp_client* client) {
  if (!client) return;
  // Sets the flag first; it is the same flag handed to each connection rtsp_client_connect
  // creates. Then it stops the current connection under conn_lock.
  client->stop_flag.store(1);
  std::lock_guard<std::mutex> hold(client->conn_lock);
  if (client->conn) client->conn->stop_fn(client->conn.get());
}

int rtsp_client_connect(rtsp_client* client, const char* peer_id) {
  release_round(client);  // whatever an earlier round left
  rtsp_conn* raw = rtsp_conn_create(client->conn_type, &client->stop_flag);
  if (!raw) return -1;
  // From here the shared pointer owns the connection, so an early return frees it.
  std::shared_ptr<rtsp_conn> conn(raw, rtsp_conn_free);
  raw->owner = client;
  if (conn->init(raw, client->host, client->port) != 0) return -1;
  client->media = rtsp_media_ops_create(0);
  if (!client->media) return -1;
  client->media->on_audio_queued = client->on_audio_queued;
  client->media->on_audio_queued_user = client->on_audio_queued_user;
  // Clears session ids so that none from an earlier round is sent.
  client->session_id[0] = '\0';
  client->reply.session_id[0] = '\0';
  {
    std::lock_guard<std::mutex> hold(client->conn_lock);
    client->conn = conn;
  }
  // -2 from the connection passes through and rtsp_open_session retries it; any other failure
  // gives -1.
  int rc = conn->connect(raw, peer_id);
  if (rc == -2) return -2;
  return rc < 0 ? -1 : 0;
}

int rtsp_client_describe(rtsp_client* client) {
  char buf[kDescribeBuffer + 1];
  char* body = nullptr;
  int held = 0;
  ReplyClockScope clock(client);
  std::string request = rtsp_request_describe(client, std::string());
  // The first DESCRIBE goes without credentials; a short send gives -4.
  if (send_request(client, request) != static_cast<int>(request.size())) return -4;
  int status = read_reply(client, 5000, buf, &body, &held);
  if (status == -5 || status == -3) return status;
  // The backchannel refused: the next round asks without it.
  auto refused_backchannel = [client] {
    if (client->backchannel.load() != 1) return false;
    client->backchannel.store(0);
    return true;
  };
  // A 551 while the backchannel is asked for turns it off and gives -1, so the next round asks
  // again without it.
  if (status == 551 && refused_backchannel()) return -1;
  if (status == 401) {
    std::string auth;
    // Asks with credentials; a second time only when the camera renewed the
    // nonce it was answered with (stale=true), never more.
    for (int renewed = 0;; ++renewed) {
      const std::string answered = client->reply.nonce;
      int rc = rtsp_build_authorization(client, "DESCRIBE", client->url, &auth);
      if (rc != 0) return rc;
      request = rtsp_request_describe(client, auth);
      // The send result goes unchecked; a failed send shows up as the reply read failing.
      send_request(client, request);
      status = read_reply(client, 2000, buf, &body, &held);
      if (status == -5 || status == -3) return status;
      if (status != 401) break;
      if (renewed > 0 || !nonce_renewed(client->reply, answered)) return -6;
    }
    if (status == 551 && refused_backchannel()) return -1;
    // A 551 with the backchannel already off sends the same request once more; its status then
    // meets the 200 check below.
    if (status == 551) {
      request = rtsp_request_describe(client, auth);
      send_request(client, request);
      status = read_reply(client, 2000, buf, &body, &held);
      if (status == -5 || status == -3) return status;
    }
  }
  if (status != 200) return -1;
  const int body_rc = read_body(client, buf, body, held);
  if (body_rc != 0) return body_rc;
  if (sdp_parse(buf, &client->sdp) != 0) return -1;
  for (unsigned i = 0; i < client->sdp.media_count; ++i) {
    sdp_media& m = client->sdp.media[i];
    if (strncmp(m.control, "rtsp://", 7) == 0) continue;
    char joined[sizeof m.control];
    int n = snprintf(joined, sizeof joined, "%s/%s", client->url, m.control);
    if (n < 0 || n >= static_cast<int>(sizeof joined)) return -1;
    memcpy(m.control, joined, static_cast<size_t>(n) + 1);
  }
  return 0;
}

int rtsp_client_setup_backchannel(rtsp_client* client, const std::string& authorization, int index) {
  const sdp_media& m = client->sdp.media[index];
  ReplyClockScope clock(client);
  if (send_request(client, rtsp_request_setup_backchannel(client, m.control, index, authorization)) < 0)
    return -1;
  if (wait_readable(client, 5000) <= 0) return -5;
  char buf[kReplyBuffer + 1];
  const int held = recv_until_blank(client, buf, kReplyBuffer, 5000);
  if (reply_late(client, buf)) return -5;
  if (held <= 0) return -1;
  if (rtsp_parse_setup_response(buf, &client->reply) != 0) return -1;
  take_session_id(client);

  rtsp_track* track = &client->media->tracks[index];
  copy_field(track->encoding, sizeof track->encoding, m.encoding);
  track->payload_type = static_cast<int>(m.payload_type);
  track->channel = 2 * index;
  track->audio_medium = &m;
  track->clock_rate = m.clock_rate;
  track->bits_per_sample = m.bits_per_sample;
  track->channels = m.channels;
  aenc_ctx* enc = audio_encoder_create(m.encoding);
  // The encoder is opened outside the lock and installed together with the packet state under
  // talk_lock.
  if (enc) {
    enc->enc_ops->open(enc, static_cast<int>(m.clock_rate), m.bits_per_sample,
                       static_cast<int>(m.channels), client->audio_mode);
  }
  {
    std::lock_guard<std::mutex> hold(client->talk_lock);
    track->backchannel_encoder = enc;
    client->media->backchannel_track = track;
    // Header byte 0x80 is RTP version 2 with no padding, extension or CSRC. The payload type is
    // masked to 7 bits, so the marker bit starts clear. Sequence starts at 0; timestamp base and
    // SSRC start at random values.
    client->bc_first = 0x80;
    client->bc_marker_pt = static_cast<uint8_t>(m.payload_type & 0x7f);
    client->bc_seq = 0;
    client->bc_timestamp_base = Random32();
    client->bc_ssrc = Random32();
    client->bc_timestamp = client->bc_timestamp_base;
  }
  return 0;
}

// The Authorization is first built from the DESCRIBE reply's challenge. Returns -2 for a failed
// send or empty read, -3 for a failed backchannel or a 551, -4 for no media or another parse
// failure, and -5 when time runs out.
int rtsp_client_setup(rtsp_client* client) {
  std::string auth;
  int rc = rtsp_build_authorization(client, "SETUP", client->url, &auth);
  if (rc != 0) return rc;
  if (!client->media) return -4;
  ReplyClockScope clock(client);
  for (unsigned u = 0; u < client->sdp.media_count; ++u) {
    int i = static_cast<int>(u);
    const sdp_media& m = client->sdp.media[i];
    // Every SETUP answers for the session URL; a Digest answer with qop
    // counts each request, so each one gets its own line.
    if (u > 0 && client->reply.digest_qop) {
      rc = rtsp_build_authorization(client, "SETUP", client->url, &auth);
      if (rc != 0) return rc;
    }
    // A medium with direction 1 goes through the backchannel SETUP. Its failure turns the
    // backchannel off and gives -3.
    if (m.direction == 1) {
      if (rtsp_client_setup_backchannel(client, auth, i) != 0) {
        client->backchannel.store(0);
        return -3;
      }
      client->backchannel.store(1);
      continue;
    }
    if (send_request(client, rtsp_request_setup(client, m.control, i, auth)) < 0) return -2;
    if (wait_readable(client, 5000) <= 0) return -5;
    char buf[kReplyBuffer + 1];
    const int held = recv_until_blank(client, buf, kReplyBuffer, 5000);
    if (reply_late(client, buf)) return -5;
    if (held <= 0) return -2;
    // The channel pair matches the interleaved range this SETUP asked for.
    client->media->tracks[i].channel = 2 * i;
    rc = rtsp_parse_setup_response(buf, &client->reply);
    if (rc != 0) return client->reply.status == 551 ? -3 : -4;
    take_session_id(client);
    // Media that are neither video nor audio get a session but no track setup.
    if (strcmp(m.media_type, "video") == 0) setup_video_track(client, i);
    else if (strcmp(m.media_type, "audio") == 0) setup_audio_track(client, i);
  }
  return 0;
}

int rtsp_client_play(rtsp_client* client) {
  std::string auth;
  int rc = rtsp_build_authorization(client, "PLAY", client->url, &auth);
  if (rc != 0) return rc;
  std::shared_ptr<rtsp_conn> conn = current_conn(client);
  if (!conn || !client->media) return -1;
  char head[kReplyBuffer + 1];
  int n = 0;
  {
    // The reply clock covers only the reply head; the wait for media below runs without it.
    ReplyClockScope clock(client);
    send_request(client, rtsp_request_play(client, auth));
    rtsp_client_log(client, "to recv head\n");
    // The scope's destructor still clears the clock on this return.
    if (rtsp_conn_wait_readable(conn.get(), 2000) <= 0) return -5;
    n = rtsp_conn_recv_head(conn.get(), head, kReplyBuffer, 3000);
    rtsp_client_log(client, "sock: %d play len:%d  :%s\n", conn->sock.load(), n, n > 0 ? head : "");
    if (reply_late(client, head)) return -5;
  }
  if (n <= 0) return -1;
  // The first media bytes must follow; a peer that closes instead sent none.
  if (rtsp_conn_wait_readable(conn.get(), 2000) <= 0) return -2;
  char probe;
  int s = conn->sock.load();
  // MSG_PEEK leaves the byte in the socket for the receive thread. Zero (peer closed) or an error
  // gives -2, which rtsp_open_session retries without the backchannel.
  if (s < 0 || ::recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return -2;
  // A failed media init gives -6.
  if (client->media->ops->init(client->media, 819200) != 0) return -6;
  rtsp_client_start_recv(client);
  return 0;
}

// Sends TEARDOWN without waiting for a reply, stops the connection, then releases the round. It
// returns only the Authorization result.
int rtsp_client_teardown(rtsp_client* client) {
  if (!client) return 0;
  int rc = 0;
  std::shared_ptr<rtsp_conn> conn = current_conn(client);
  if (conn) {
    std::string auth;
    rc = rtsp_build_authorization(client, "TEARDOWN", client->url, &auth);
    if (rc == 0) {
      std::string request = rtsp_request_teardown(client, auth);
      rtsp_conn_send_all(conn.get(), request.data(), static_cast<int>(request.size()));
    }
    rtsp_conn_set_stop(conn.get());
  }
  // Drops this function's reference before release_round detaches and stops the connection.
  conn.reset();
  release_round(client);
  return rc;
}

void rtsp_client_free(rtsp_client* client) {
  if (!client) return;
  release_round(client);
  delete client;
}

// Tries up to three rounds. -10 means a stop was asked. Describe failures map to -6 or -2, setup
// failures to -3, play failures to -4; -5 means every round needed a retry.
int rtsp_open_session(rtsp_client* client, const char* peer_id) {
  if (!client) return -1;
  for (int round = 0; round < 3; ++round) {
    rtsp_client_log(client, "rtsp_client_connect\n");
    int rc = rtsp_client_connect(client, peer_id);
    rtsp_client_log(client, "rtsp_client_connect: %d\n", rc);
    if (rtsp_client_stopped(client)) return -10;
    if (rc == -2) {
      release_round(client);
      continue;
    }
    if (rc < 0) return -1;

    rtsp_client_log(client, "rtsp_client_describe\n");
    rc = rtsp_client_describe(client);
    rtsp_client_log(client, "rtsp_client_describe: %d\n", rc);
    if (rtsp_client_stopped(client)) return -10;
    // Time-outs, empty reads, and a -1 with the backchannel off retry. The last covers the 551
    // refusal, which has just turned the backchannel off.
    if (rc == -5 || rc == -3 || (rc == -1 && client->backchannel.load() == 0)) {
      rtsp_client_teardown(client);
      continue;
    }
    if (rc < 0) return rc == -6 ? -6 : -2;

    rtsp_client_log(client, "rtsp_client_setup\n");
    rc = rtsp_client_setup(client);
    rtsp_client_log(client, "rtsp_client_setup: %d\n", rc);
    if (rtsp_client_stopped(client)) return -10;
    // Setup send failures and 551 refusals retry without the backchannel.
    if (rc == -3 || rc == -2) {
      client->backchannel.store(0);
      rtsp_client_teardown(client);
      continue;
    }
    if (rc < 0) {
      rtsp_client_teardown(client);
      return -3;
    }

    rtsp_client_log(client, "rtsp_client_play\n");
    rc = rtsp_client_play(client);
    rtsp_client_log(client, "rtsp_client_play: %d\n", rc);
    if (rtsp_client_stopped(client)) return -10;
    if (rc == -2 || rc == -1) {
      client->backchannel.store(0);
      rtsp_client_teardown(client);
      continue;
    }
    if (rc < 0) {
      rtsp_client_teardown(client);
      return -4;
    }
    return 0;
  }
  return -5;
}

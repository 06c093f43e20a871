#pragma once
// The RTSP/1.0 client of one live play: one TCP connection (direct, or to a
// local port the P2P service forwards), DESCRIBE, SETUP of every medium with
// RTP interleaved in the connection, the ONVIF audio backchannel, PLAY, a
// receive thread feeding the media session, talk packets and TEARDOWN.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/rtsp/rtsp_reply.h"
#include "sdk/rtsp/sdp.h"

struct rtsp_media;
struct vdec_ctx;
struct audio_codec;

// ---- connection -----------------------------------------------------------

enum { rtsp_conn_tcp = 0, rtsp_conn_p2p = 1 };

struct rtsp_conn {
  int type = rtsp_conn_tcp;
  char host[64] = {};
  int port = 0;
  std::atomic<int> sock{-1};
  // P2P connector: the local port, 0 or -1 when none; taken by exchange, so
  // that the connect and a stop from another thread close it once.
  std::atomic<int> forwarded_port{0};
  struct rtsp_client* owner = nullptr;  // for log lines (may be null)
  std::atomic<int>* stop_source = nullptr;  // the client's sticky stop flag
  std::atomic<int> stop{0};
  // An eventfd every wait polls beside its socket; written once a stop came
  // and never read, so it stays readable and ends every later wait too.
  int wake_fd = -1;
  bool started = false;            // the socket layer was started by init
  std::mutex send_lock;            // one sender at a time: frames never mix
  // Tick (ms) by which the reply now awaited must be whole; 0 when none is.
  std::atomic<uint64_t> reply_deadline{0};

  int (*init)(rtsp_conn* conn, const char* host, int port) = nullptr;
  void (*cleanup)(rtsp_conn* conn) = nullptr;
  int (*connect)(rtsp_conn* conn, const char* peer_id) = nullptr;
  void (*stop_fn)(rtsp_conn* conn) = nullptr;

  bool stopped() const {
    return stop.load() != 0 || (stop_source && stop_source->load() != 0);
  }
};

// A connection of the type (0 TCP, 1 P2P connector) with its operations; null
// for another type. `stop_source` (may be null) is a stop flag it inherits.
rtsp_conn* rtsp_conn_create(int type, std::atomic<int>* stop_source);
// cleanup (when started) and free.
void rtsp_conn_free(rtsp_conn* conn);
// Sets the connection's stop flag and wakes every wait on it.
void rtsp_conn_set_stop(rtsp_conn* conn);
// Wakes every wait on the connection so that it looks at its stop flags (the
// client's may have been set).
void rtsp_conn_wake(rtsp_conn* conn);
// Sleeps up to ms, ended early by a stop; false when a stop came.
bool rtsp_conn_sleep(rtsp_conn* conn, int ms);

// Starts the clock of the reply to a request just sent: every wait ends by
// `ms` from now until the clock is cleared (ms 0), however the bytes trickle.
void rtsp_conn_start_reply_clock(rtsp_conn* conn, int ms);
// The reply clock is running and has passed its end.
bool rtsp_conn_reply_overdue(const rtsp_conn* conn);
// 1 when readable within ms (and before the reply clock's end), 0 on time-out,
// -1 on error, no socket or a stop.
int rtsp_conn_wait_readable(rtsp_conn* conn, int ms);
// Sends until len bytes are out; the count, or -1 on failure or no socket.
int rtsp_conn_send_all(rtsp_conn* conn, const void* data, int len);
// One receive; -1 without socket.
int rtsp_conn_recv(rtsp_conn* conn, void* buf, int size);
// The reads below NUL-terminate: buf holds max + 1 bytes.
// Up to n bytes in rounds of ms; ends after two empty rounds in a row.
int rtsp_conn_recv_exact(rtsp_conn* conn, void* buf, int n, int ms);
// One byte per receive until CR LF CR LF or max bytes; the count, -1 on a
// failed read. Never reads past the head.
int rtsp_conn_recv_head(rtsp_conn* conn, char* buf, int max, int ms);
// Chunks until CR LF CR LF occurs or max bytes are held; what is held.
int rtsp_conn_recv_until_blank(rtsp_conn* conn, char* buf, int max, int ms);

// ---- client ---------------------------------------------------------------

constexpr int rtsp_reply_time_ms = 5000;
// A playing client that receives nothing for this long ends as one whose
// connection the camera closed.
constexpr int rtsp_media_idle_ms = 20000;

// Recording state used by the client manager (zeroed at start).
struct rtsp_record_state {
  void* avi = nullptr;
  std::atomic<int> active{0};
  std::atomic<int> video_writing{0};
  std::atomic<int> video_started{0};
  std::atomic<int> audio_writing{0};
  std::mutex lock;
  // A write failed and closed the file: the next stop says so (once), and the
  // path waits (under `lock`) until the play takes it to report it.
  std::atomic<int> ended_on_failure{0};
  bool failure_unreported = false;
  std::string failure_path;
};

// Decoded PCM of one payload that the client manager's audio pull has not yet
// handed over (a payload may decode to more than one pull hands over).
struct rtsp_pcm_carry {
  std::vector<uint8_t> pcm;
  size_t at = 0;  // the next byte to hand over
  int sample_rate = 0;
  int channels = 0;
};

using rtsp_log_fn = void (*)(void* manager, const char* line);

struct rtsp_client {
  int conn_type = rtsp_conn_tcp;
  char peer_id[128] = {};
  char url[256] = {};
  char host[64] = {};
  uint16_t port = 0;
  char user[128] = {};
  char password[128] = {};
  int cseq = 0;
  char session_id[65] = {};        // as long as the reply record holds

  int video_kind = 0;
  int video_width = 0;
  int video_height = 0;

  int audio_codec_id = 0;
  unsigned audio_clock_rate = 0;
  int audio_bits_per_sample = 0;
  unsigned audio_channels = 0;

  std::atomic<int> backchannel{1};
  int video_output_mode = 0;
  int audio_mode = 0;

  std::mutex conn_lock;             // guards the pointer, not the connection's use
  std::shared_ptr<rtsp_conn> conn;  // the talk path may hold it a moment longer
  rtsp_reply reply{};
  // Digest with qop=auth: the requests answered so far with this nonce (nc).
  char counted_nonce[sizeof reply.nonce] = {};
  unsigned nonce_count = 0;
  sdp_description sdp{};

  rtsp_media* media = nullptr;
  std::atomic<int> run{0};
  std::thread recv_thread;

  // Backchannel RTP header state.
  uint8_t bc_first = 0x80;
  uint8_t bc_marker_pt = 0;
  uint16_t bc_seq = 0;
  uint32_t bc_timestamp = 0;
  uint32_t bc_ssrc = 0;
  uint32_t bc_timestamp_base = 0;
  std::mutex talk_lock;             // talk against teardown of the encoder

  void* manager = nullptr;
  rtsp_log_fn log = nullptr;
  rtsp_record_state record;
  rtsp_pcm_carry audio_carry;

  std::atomic<int> stop_flag{0};    // sticky: set once by rtsp_client_stop
  // The time a request's whole reply (head and body) has, from the request on.
  int reply_time_ms = rtsp_reply_time_ms;

  // Set once by the receive thread when the connection of a playing client
  // ends without a stop (closed, reset, receive error, rtsp_media_idle_ms
  // without a byte); the hook, set before
  // the opening, is then called once on that thread and must not block.
  std::atomic<int> conn_ended{0};
  void (*on_conn_ended)(void* user) = nullptr;
  void* on_conn_ended_user = nullptr;
  // Handed to each round's media session (set before the client is opened).
  void (*on_audio_queued)(void* user) = nullptr;
  void* on_audio_queued_user = nullptr;
};

// Null when a text is missing or too long, or the URL does not parse.
rtsp_client* rtsp_client_new(const char* url, const char* user, const char* password,
                             int conn_type, int video_output_mode, int audio_mode);
// 0, or -1: "rtsp://", host (at most 63 characters), optional ":port"; 554 by default.
int rtsp_parse_url(rtsp_client* client, const char* url);
// Stores the peer id (at most 127 characters; longer is cut).
void rtsp_client_set_peer_id(rtsp_client* client, const char* peer_id);

// 0 ok, -1 connect failed, -2 DESCRIBE failed, -6 credentials refused, -3 SETUP
// failed, -4 PLAY failed, -5 three rounds used up, -10 stopped.
int rtsp_open_session(rtsp_client* client, const char* peer_id);
int rtsp_client_connect(rtsp_client* client, const char* peer_id);
int rtsp_client_describe(rtsp_client* client);
int rtsp_client_setup(rtsp_client* client);
int rtsp_client_setup_backchannel(rtsp_client* client, const std::string& authorization, int index);
int rtsp_client_play(rtsp_client* client);
// Sends TEARDOWN when connected, stops the receive thread, frees decoders,
// media session and connection. 0, or the authorization's error.
int rtsp_client_teardown(rtsp_client* client);
// From any thread: makes every wait of the opening and of the receive thread
// end. Sticky: later connect rounds are refused too.
void rtsp_client_stop(rtsp_client* client);
bool rtsp_client_stopped(const rtsp_client* client);
// Tears down what is left and frees the client (null is ignored).
void rtsp_client_free(rtsp_client* client);

// The Authorization header line for the last challenge (nothing without one)
// into out: 0, -1 unknown scheme or no realm, -2 empty Basic encoding or no
// random cnonce. A Digest challenge that offered qop=auth is answered with
// qop=auth, the next nc of its nonce and a new cnonce.
int rtsp_build_authorization(rtsp_client* client, const char* method, const char* uri,
                             std::string* out);

// The request texts (each ending with a blank line).
// DESCRIBE (`authorization` empty before a challenge).
std::string rtsp_request_describe(rtsp_client* client, const std::string& authorization);
std::string rtsp_request_setup(rtsp_client* client, const char* control, int index,
                               const std::string& authorization);
std::string rtsp_request_setup_backchannel(rtsp_client* client, const char* control, int index,
                                           const std::string& authorization);
std::string rtsp_request_play(rtsp_client* client, const std::string& authorization);
std::string rtsp_request_teardown(rtsp_client* client, const std::string& authorization);

// Receive thread body and the receiver report.
void rtsp_recv_thread(rtsp_client* client);
int rtsp_send_receiver_report(rtsp_client* client);
void rtsp_client_start_recv(rtsp_client* client);
void rtsp_client_stop_recv(rtsp_client* client);

// Talk: 0, -1 no backchannel, -2 the encoder took no frame.
int rtsp_send_backchannel(rtsp_client* client, const uint8_t* pcm, int len);
// 640 for payload types 0, 8, 107, 108; 0 for another; -1 no media session,
// -2 no backchannel, -3 no encoder.
int rtsp_talk_frame_size(rtsp_client* client);
int rtsp_backchannel_flag(rtsp_client* client);
// The talk timestamp: base + 16000 ticks per second since 1970.
uint32_t rtsp_talk_timestamp(uint32_t base, long seconds, long microseconds);

// A time-stamped line to the client manager's log (nothing without a sink).
void rtsp_client_log(rtsp_client* client, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The audio-backchannel feature tag.
constexpr const char* rtsp_backchannel_tag = "www.onvif.org/ver20/backchannel";
constexpr const char* rtsp_user_agent = "Zarvo ONVIF Rtsp Client";

// Talk: PCM from the microphone, encoded and sent as RTP on the ONVIF audio
// backchannel, interleaved in the RTSP connection.
#include <cstring>

#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"
#include "sdk/runtime/thread_util.h"

namespace {
// The RTP timestamp advances by this many ticks per second of wall-clock time, so packets carry
// send time rather than a count of samples.
constexpr uint64_t kTalkClock = 16000;  // ticks per second, whatever the codec's rtpmap says
constexpr int kTalkFrame = 640;         // bytes of 16-bit mono PCM per encoded frame
}  // namespace

// Whole seconds become ticks directly; microseconds are scaled and rounded to the nearest tick.
// For example, 2 s and 31250 µs give 32000 + 500 = 32500 ticks past base. The 32-bit sum wraps.
uint32_t rtsp_talk_timestamp(uint32_t base, long seconds, long microseconds) {
  uint64_t ticks = static_cast<uint64_t>(seconds) * kTalkClock +
                   (static_cast<uint64_t>(microseconds) * kTalkClock + 500000) / 1000000;
  return base + static_cast<uint32_t>(ticks);
}

// Returns -1 for bad arguments or no backchannel track. Returns -2 when there is no encoder or it
// yields no usable output. Otherwise it returns 0, even when no connection is open and nothing is
// sent. The talk lock keeps the sequence number and timestamp in send order.
int rtsp_send_backchannel(rtsp_client* client, const uint8_t* pcm, int len) {
  if (!client || !pcm || len <= 0) return -1;
  std::lock_guard<std::mutex> hold(client->talk_lock);
  rtsp_media* media = client->media;
  rtsp_track* track = media ? media->backchannel_track : nullptr;
  if (!track) return -1;
  aenc_ctx* enc = track->backchannel_encoder;
  if (!enc) return -2;
  aenc_output out{};
  if (enc->enc_ops->encode(enc, pcm, len, &out) != 1 || out.bytes <= 0 ||
      out.bytes > aenc_output_max)
    return -2;

  long seconds = 0, microseconds = 0;
  GetTimeOfDay(&seconds, &microseconds);
  client->bc_timestamp = rtsp_talk_timestamp(client->bc_timestamp_base, seconds, microseconds);
  // Post-increment, wrapping at 65536.
  uint16_t seq = client->bc_seq++;
  const int rtp_len = 12 + out.bytes;
  // Holds the 4-byte interleaved header, the 12-byte RTP header and at most aenc_output_max
  // payload bytes, a limit already checked above.
  uint8_t packet[4 + 12 + aenc_output_max];
  packet[0] = 0x24;
  packet[1] = static_cast<uint8_t>(track->channel);
  // The big-endian length counts the RTP packet only, not these 4 bytes.
  packet[2] = static_cast<uint8_t>(rtp_len >> 8);
  packet[3] = static_cast<uint8_t>(rtp_len);
  packet[4] = client->bc_first;
  packet[5] = static_cast<uint8_t>(0x80 | client->bc_marker_pt);  // marker on every packet
  packet[6] = static_cast<uint8_t>(seq >> 8);
  packet[7] = static_cast<uint8_t>(seq);
  // Timestamp and SSRC are written most significant byte first.
  for (int i = 0; i < 4; ++i) {
    packet[8 + i] = static_cast<uint8_t>(client->bc_timestamp >> (24 - 8 * i));
    packet[12 + i] = static_cast<uint8_t>(client->bc_ssrc >> (24 - 8 * i));
  }
  memcpy(packet + 16, out.data, static_cast<size_t>(out.bytes));

  // The connection is copied under its lock, so the shared pointer keeps it alive while sending
  // outside that lock.
  std::shared_ptr<rtsp_conn> conn;
  {
    std::lock_guard<std::mutex> conn_hold(client->conn_lock);
    conn = client->conn;
  }
  if (conn) rtsp_conn_send_all(conn.get(), packet, 4 + rtp_len);
  return 0;
}

int rtsp_talk_frame_size(rtsp_client* client) {
  if (!client) return -1;
  std::lock_guard<std::mutex> hold(client->talk_lock);
  rtsp_media* media = client->media;
  if (!media) return -1;
  rtsp_track* track = media->backchannel_track;
  if (!track) return -2;
  aenc_ctx* enc = track->backchannel_encoder;
  if (!enc) return -3;
  switch (track->payload_type) {
    // Only these payload types get a frame size. Any other type returns 0, meaning no size is
    // known.
    case 0: case 8: case 107: case 108: return kTalkFrame;
    default: return 0;
  }
}

// 0 for a null client.
int rtsp_backchannel_flag(rtsp_client* client) { return client ? client->backchannel.load() : 0; }

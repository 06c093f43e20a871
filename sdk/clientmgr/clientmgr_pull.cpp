// The player's pulls: the oldest queued video frame or audio payload, written
// to a recording when one runs, decoded and popped, all under the client's
// own lock (the list locks only find the client), so plays decode in parallel.
// Sound is handed over in blocks of at most audio_frame_max_bytes.
#include "sdk/clientmgr/clientmgr_internal.h"
#include "sdk/rtsp/codec.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"

int clientmgr_get_video_frame(clientmgr* manager, rtsp_client* client, VideoFrameInfo* out) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  rtsp_media* media = client->media;
  rtsp_track* track = media ? media->video_track : nullptr;
  if (!track) return -5;
  vdec_ctx* dec = track->video_decoder;
  if (!dec) return -6;
  uint32_t pts = 0;
  uint8_t* data = nullptr;
  int len = media->ops->get_video(media, &pts, &data);
  if (len < 0 || !data) return -4;
  VideoFrameInfo info{};
  int got = video_decoder_decode_frame(dec, data, len, pts, &info);
  // Written after the decode so that the file gets the real picture size.
  clientmgr_record_video(client, data, len);
  media->ops->pop_video(media);
  if (got != 1) return -1;
  if (out) {
    int32_t user = out->user;
    *out = info;
    out->user = user;
  }
  return 0;
}

namespace {

// The largest block of whole sample frames (16-bit) a pull hands over.
size_t audio_block_bytes(int channels) {
  const size_t frame = 2 * static_cast<size_t>(channels > 0 ? channels : 1);
  const size_t max = static_cast<size_t>(audio_frame_max_bytes);
  return frame <= max ? max - max % frame : max;
}

// The next block of the carried PCM into `out`.
void hand_over_block(rtsp_pcm_carry& carry, AudioFrameInfo* out) {
  const size_t left = carry.pcm.size() - carry.at;
  const size_t bytes = left < audio_block_bytes(carry.channels) ? left : audio_block_bytes(carry.channels);
  if (out) {
    out->sample_rate = carry.sample_rate;
    out->bits_per_sample = 16;
    out->channels = carry.channels;
    out->audio_mode = 0;
    out->pcm = carry.pcm.data() + carry.at;
    out->bytes = static_cast<int32_t>(bytes);
  }
  carry.at += bytes;
}

}  // namespace

int clientmgr_get_audio_frame(clientmgr* manager, rtsp_client* client, AudioFrameInfo* out) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  rtsp_media* media = client->media;
  rtsp_track* track = media ? media->audio_track : nullptr;
  if (!track) return -5;
  adec_ctx* dec = track->audio_decoder;
  if (!dec) return -6;
  rtsp_pcm_carry& carry = client->audio_carry;
  if (carry.at < carry.pcm.size()) {
    hand_over_block(carry, out);
    return 0;
  }
  uint32_t pts = 0;
  uint8_t* data = nullptr;
  int len = media->ops->get_audio(media, &pts, &data);
  if (len < 0 || !data) return -4;
  adec_output pcm{};
  int got = dec->dec_ops->decode(dec, data, len, &pcm);
  media->ops->pop_audio(media);
  if (got != 1 || pcm.bytes <= 0 || !pcm.pcm) return -1;
  // The recording takes the payload's sound whole.
  clientmgr_record_audio(client, pcm.pcm, pcm.bytes);
  // Kept here and handed over block by block: the decoder's own buffer is
  // reused by its next decode.
  carry.pcm.assign(pcm.pcm, pcm.pcm + pcm.bytes);
  carry.at = 0;
  carry.sample_rate = pcm.sample_rate;
  carry.channels = pcm.channels;
  hand_over_block(carry, out);
  return 0;
}

// The player's pulls: the oldest queued video frame or audio payload, written
// to a recording when one runs, decoded and popped, all under the client's
// own lock (the list locks only find the client), so plays decode in parallel.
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

int clientmgr_get_audio_frame(clientmgr* manager, rtsp_client* client, AudioFrameInfo* out) {
  ClientHold hold(manager, client);
  if (hold.status() != 0) return hold.status();
  rtsp_media* media = client->media;
  rtsp_track* track = media ? media->audio_track : nullptr;
  if (!track) return -5;
  adec_ctx* dec = track->audio_decoder;
  if (!dec) return -6;
  uint32_t pts = 0;
  uint8_t* data = nullptr;
  int len = media->ops->get_audio(media, &pts, &data);
  if (len < 0 || !data) return -4;
  adec_output pcm{};
  int got = dec->dec_ops->decode(dec, data, len, &pcm);
  media->ops->pop_audio(media);
  if (got != 1 || pcm.bytes <= 0 || !pcm.pcm) return -1;
  clientmgr_record_audio(client, pcm.pcm, pcm.bytes);
  if (pcm.bytes > audio_frame_max_bytes) return -7;
  if (out) {
    out->sample_rate = pcm.sample_rate;
    out->bits_per_sample = 16;
    out->channels = pcm.channels;
    out->audio_mode = 0;
    out->pcm = pcm.pcm;
    out->bytes = pcm.bytes;
  }
  return 0;
}

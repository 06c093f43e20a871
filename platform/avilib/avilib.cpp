// avilib calls over libavformat's "avi" muxer.
#include "platform/avilib/avilib.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/avilib/avi_header_fields.h"
#include "platform/avilib/avi_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

struct avi_t {
  AVFormatContext* oc = nullptr;
  AVPacket* packet = nullptr;
  std::unique_ptr<AviOutput> out;
  bool header = false;
  bool header_failed = false;

  // Kept current in the file at every commit while `fields_kept`.
  AviHeaderFields fields;
  bool fields_kept = false;
  int repositionings_at_header = 0;
  bool committed_a_frame = false;
  std::chrono::steady_clock::time_point last_commit;

  bool has_video = false;
  int width = 0;
  int height = 0;
  double fps = 0;
  char fourcc[5] = {};
  AVStream* video = nullptr;
  int64_t frames = 0;

  bool has_audio = false;
  int channels = 0;
  long rate = 0;
  int bits = 0;
  int format = 0;
  AVStream* audio = nullptr;
  int64_t samples = 0;
  long audio_bytes = 0;
};

namespace {

std::atomic<bool> fail_next_write{false};

// What was recorded reaches the file at least this often, at a frame's end.
constexpr int kDefaultCommitIntervalMs = 1000;
std::atomic<int> commit_interval_ms{kDefaultCommitIntervalMs};
// And at the latest once this much waits in memory (more costs a copy that
// no longer stays in the processor's cache).
constexpr int64_t kCommitBytes = 256 * 1024;

bool take_injected_failure() { return fail_next_write.exchange(false); }

AVCodecID video_codec_for(const char* fourcc) {
  if (strcmp(fourcc, "H264") == 0) return AV_CODEC_ID_H264;
  if (strcmp(fourcc, "DX50") == 0) return AV_CODEC_ID_MPEG4;
  if (strcmp(fourcc, "MJPG") == 0) return AV_CODEC_ID_MJPEG;
  return AV_CODEC_ID_NONE;
}

AVRational video_time_base(double fps) {
  AVRational rate = av_d2q(fps > 0 ? fps : 25.0, 100000);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  return av_inv_q(rate);
}

bool add_video_stream(avi_t* avi) {
  AVCodecID id = video_codec_for(avi->fourcc);
  if (id == AV_CODEC_ID_NONE) return false;
  AVStream* st = avformat_new_stream(avi->oc, nullptr);
  if (!st) return false;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = id;
  par->codec_tag = MKTAG(avi->fourcc[0], avi->fourcc[1], avi->fourcc[2], avi->fourcc[3]);
  par->width = avi->width;
  par->height = avi->height;
  st->time_base = video_time_base(avi->fps);
  st->avg_frame_rate = av_inv_q(st->time_base);
  st->r_frame_rate = st->avg_frame_rate;
  avi->video = st;
  return true;
}

bool add_audio_stream(avi_t* avi) {
  if (avi->format != 1 || (avi->bits != 16 && avi->bits != 8) || avi->channels <= 0 ||
      avi->channels > 8 || avi->rate <= 0)
    return false;
  AVStream* st = avformat_new_stream(avi->oc, nullptr);
  if (!st) return false;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = avi->bits == 16 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
  par->codec_tag = 1;  // WAVE_FORMAT_PCM
  par->sample_rate = static_cast<int>(avi->rate);
  av_channel_layout_default(&par->ch_layout, avi->channels);
  par->bits_per_coded_sample = avi->bits;
  par->block_align = avi->channels * avi->bits / 8;
  par->bit_rate = static_cast<int64_t>(avi->rate) * avi->channels * avi->bits;
  st->time_base = AVRational{1, static_cast<int>(avi->rate)};
  avi->audio = st;
  return true;
}

// The streams and the header, once, with the descriptions as they are now.
bool ensure_header(avi_t* avi) {
  if (avi->header) return true;
  if (avi->header_failed) return false;
  if (avi->has_video && !add_video_stream(avi)) {
    avi->header_failed = true;
    return false;
  }
  if (avi->has_audio && !add_audio_stream(avi)) avi->has_audio = false;  // video still records
  if (!avi->video && !avi->audio) {
    avi->header_failed = true;
    return false;
  }
  if (avformat_write_header(avi->oc, nullptr) < 0 || !avi->out->Commit()) {
    avi->header_failed = true;
    return false;
  }
  avi->header = true;
  const std::vector<uint8_t>& head = avi->out->head();
  avi->fields_kept = FindAviHeaderFields(head.data(), head.size(), &avi->fields);
  avi->repositionings_at_header = avi->out->repositionings();
  return true;
}

bool patch_counts(avi_t* avi) {
  // A file past its first RIFF list (some 1 GiB) gets its sizes from the
  // muxer, which repositions to write them: from then on they are its own.
  if (avi->out->repositionings() != avi->repositionings_at_header) avi->fields_kept = false;
  const int64_t end = avi->out->committed();
  if (!avi->fields_kept || end > UINT32_MAX) return true;
  const AviHeaderFields& f = avi->fields;
  auto frames = static_cast<uint32_t>(avi->frames);
  bool ok = avi->out->PatchWord(f.riff_size_at, static_cast<uint32_t>(end - (f.riff_size_at + 4))) &&
            avi->out->PatchWord(f.movi_size_at, static_cast<uint32_t>(end - (f.movi_size_at + 4))) &&
            avi->out->PatchWord(f.total_frames_at, frames);
  if (ok && f.video_length_at >= 0 && avi->video) ok = avi->out->PatchWord(f.video_length_at, frames);
  if (ok && f.audio_length_at >= 0 && avi->audio)
    ok = avi->out->PatchWord(f.audio_length_at, static_cast<uint32_t>(avi->samples));
  return ok;
}

// After a whole frame or PCM block: everything written so far goes to the
// file when a commit is due (the first frame, then about once a second),
// with the header's sizes and counts after it. Until the next commit the
// file stays as it is: a process cut at any moment leaves a file that reads
// to its last commit, with no half-written frame at its end. The header is
// written after the data it describes, so it never claims more than the
// file holds. Then the commit is synced to the disk in the background.
bool commit_if_due(avi_t* avi) {
  const auto now = std::chrono::steady_clock::now();
  const bool due = !avi->committed_a_frame ||
                   now - avi->last_commit >= std::chrono::milliseconds(commit_interval_ms.load()) ||
                   avi->out->written() - avi->out->committed() >= kCommitBytes;
  if (!due) return true;
  if (!avi->out->Commit() || !patch_counts(avi)) return false;
  avi->out->RequestSync();
  avi->committed_a_frame = true;
  avi->last_commit = now;
  return true;
}

int write_packet(avi_t* avi, AVStream* st, const char* data, long bytes, int64_t pts, int64_t duration,
                 AVRational time_base, bool key) {
  AVPacket* pkt = avi->packet;
  av_packet_unref(pkt);
  // Not reference-counted: the muxer writes the bytes before returning.
  pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
  pkt->size = static_cast<int>(bytes);
  pkt->stream_index = st->index;
  pkt->pts = pts;
  pkt->dts = pts;
  pkt->duration = duration;
  pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
  av_packet_rescale_ts(pkt, time_base, st->time_base);
  int rc = av_write_frame(avi->oc, pkt);
  pkt->data = nullptr;
  pkt->size = 0;
  return rc < 0 ? -1 : 0;
}

}  // namespace

avi_t* AVI_open_output_file(const char* filename) {
  if (!filename || !*filename) return nullptr;
  avi_t* avi = new (std::nothrow) avi_t;
  if (!avi) return nullptr;
  if (avformat_alloc_output_context2(&avi->oc, nullptr, "avi", filename) < 0 || !avi->oc) {
    delete avi;
    return nullptr;
  }
  avi->packet = av_packet_alloc();
  avi->out = AviOutput::Open(filename);
  if (!avi->packet || !avi->out) {
    av_packet_free(&avi->packet);
    avformat_free_context(avi->oc);
    delete avi;
    return nullptr;
  }
  avi->oc->pb = avi->out->io();
  avi->oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  return avi;
}

void AVI_set_video(avi_t* avi, int width, int height, double fps, const char* compressor) {
  if (!avi || avi->header) return;
  avi->has_video = true;
  avi->width = width;
  avi->height = height;
  avi->fps = fps;
  memset(avi->fourcc, 0, sizeof avi->fourcc);
  if (compressor) strncpy(avi->fourcc, compressor, 4);
}

void AVI_set_audio(avi_t* avi, int channels, long rate, int bits, int format, long) {
  if (!avi || avi->header) return;
  avi->has_audio = true;
  avi->channels = channels;
  avi->rate = rate;
  avi->bits = bits;
  avi->format = format;
}

int AVI_write_frame(avi_t* avi, const char* data, long bytes, int keyframe) {
  if (!avi || bytes < 0 || (bytes > 0 && !data) || bytes > INT32_MAX) return -1;
  if (take_injected_failure()) return -1;
  if (!ensure_header(avi) || !avi->video) return -1;
  AVRational tb = video_time_base(avi->fps);
  if (write_packet(avi, avi->video, data, bytes, avi->frames, 1, tb, keyframe != 0) != 0) return -1;
  ++avi->frames;
  return commit_if_due(avi) ? 0 : -1;
}

int AVI_write_audio(avi_t* avi, const char* data, long bytes) {
  if (!avi || bytes <= 0 || !data || bytes > INT32_MAX) return -1;
  if (take_injected_failure()) return -1;
  if (!ensure_header(avi) || !avi->audio) return -1;
  int block = avi->audio->codecpar->block_align;
  if (block <= 0 || bytes % block != 0) return -1;
  int64_t count = bytes / block;
  AVRational tb{1, static_cast<int>(avi->rate)};
  if (write_packet(avi, avi->audio, data, bytes, avi->samples, count, tb, true) != 0) return -1;
  avi->samples += count;
  avi->audio_bytes += bytes;
  return commit_if_due(avi) ? 0 : -1;
}

int AVI_close(avi_t* avi) {
  if (!avi) return 0;
  int rc = 0;
  // A file that never got a frame still gets a valid (empty) header when it can.
  if (!avi->header && !avi->header_failed) ensure_header(avi);
  if (avi->header && av_write_trailer(avi->oc) < 0) rc = -1;
  if (!avi->header) rc = -1;
  if (!avi->out->Close()) rc = -1;
  avi->oc->pb = nullptr;
  avformat_free_context(avi->oc);
  av_packet_free(&avi->packet);
  delete avi;
  return rc;
}

long AVI_video_frames(const avi_t* avi) { return avi ? static_cast<long>(avi->frames) : 0; }
long AVI_audio_bytes(const avi_t* avi) { return avi ? avi->audio_bytes : 0; }

namespace zravi::test {
void FailNextWrite() { fail_next_write.store(true); }
void SetCommitInterval(int ms) { commit_interval_ms.store(ms >= 0 ? ms : kDefaultCommitIntervalMs); }
}  // namespace zravi::test

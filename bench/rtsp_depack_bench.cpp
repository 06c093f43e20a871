// Depacketize-and-queue throughput of the media session: interleaved RTP bytes
// in, whole frames out of the video ring, as the receive thread and the
// player's pull do it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "sdk/rtsp/rtsp_media.h"
#include "sdk/rtsp/sdp.h"
#include "tests/support/rtp_packetize.h"

namespace {

using zrtest::Bytes;

// One second of 25 frames: a 60 KB key frame and 24 frames of 8 KB, as a
// 720p camera at about 2.5 Mbit/s sends them.
Bytes H264Stream() {
  Bytes stream;
  uint16_t seq = 0;
  for (int f = 0; f < 25; ++f) {
    Bytes nal(f == 0 ? 60000 : 8000, 0x5a);
    nal[0] = f == 0 ? 0x65 : 0x41;
    for (const auto& p : zrtest::PacketizeH264({nal}, 1400))
      zrtest::Interleave(stream, 0, zrtest::RtpPacket(96, seq++, static_cast<uint32_t>(f * 3600), p.marker, p.bytes));
  }
  return stream;
}

Bytes JpegStream() {
  Bytes stream;
  uint16_t seq = 0;
  for (int f = 0; f < 25; ++f) {
    for (size_t off = 0; off < 40000; off += 1400) {
      Bytes p{0, static_cast<uint8_t>(off >> 16), static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(off), 1, 80, 160, 90};
      p.resize(p.size() + 1400, 0x33);
      zrtest::Interleave(stream, 0, zrtest::RtpPacket(96, seq++, static_cast<uint32_t>(f * 3600), off + 1400 >= 40000, p));
    }
  }
  return stream;
}

void Run(benchmark::State& state, const char* encoding, const Bytes& stream) {
  sdp_media medium;
  memset(&medium, 0, sizeof medium);
  rtsp_media* media = rtsp_media_ops_create(0);
  rtsp_track* video = &media->tracks[0];
  strcpy(video->encoding, encoding);
  video->payload_type = 96;
  video->video_medium = &medium;
  media->video_track = video;
  media->ops->init(media, rtsp_media_video_ring_size);
  std::atomic<int> run{1};
  const size_t read_size = 2048;  // what the receive thread reads at a time
  int64_t frames = 0;
  for (auto _ : state) {
    for (size_t pos = 0; pos < stream.size(); pos += read_size) {
      const size_t n = std::min(read_size, stream.size() - pos);
      media->ops->input(media, stream.data() + pos, static_cast<int>(n), &run);
      media->released.store(1);
      uint8_t* data;
      uint32_t pts;
      while (media->ops->get_video(media, &pts, &data) >= 0) {
        benchmark::DoNotOptimize(data);
        media->ops->pop_video(media);
        ++frames;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  rtsp_media_free(media);
}

void BM_DepackQueueH264(benchmark::State& state) {
  static const Bytes stream = H264Stream();
  Run(state, "H264", stream);
}
BENCHMARK(BM_DepackQueueH264);

void BM_DepackQueueJpeg(benchmark::State& state) {
  static const Bytes stream = JpegStream();
  Run(state, "JPEG", stream);
}
BENCHMARK(BM_DepackQueueJpeg);

}  // namespace

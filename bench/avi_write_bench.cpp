// Recording throughput: frames written through the library's AVI writer
// (which commits what was written to the file at frame ends: at least once a
// second, and once 256 KiB wait) beside libavformat's AVI muxer writing to its
// own buffered file output, which commits nothing until it finishes. The
// "bytes_per_second" of each gives the cost of the commits; the writer's
// variant with a commit after every frame shows their upper bound.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/avilib/avilib.h"

namespace {

// A frame of an 8 Mbit/s stream at 25 frames a second, and 40 ms of 8 kHz PCM.
constexpr int kFrameBytes = 40 * 1024;
constexpr int kPcmBytes = 640;
constexpr int kFrames = 500;  // 20 MB a file

// A frame's bytes: an H.264 access unit as a camera sends it (start code first).
template <typename Byte>
std::vector<Byte> FrameBytes() {
  std::vector<Byte> frame(kFrameBytes, 0x25);
  const uint8_t head[] = {0, 0, 0, 1, 0x65};
  for (size_t i = 0; i < sizeof head; ++i) frame[i] = static_cast<Byte>(head[i]);
  return frame;
}

std::string BenchFile() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-avi-bench-" + std::to_string(getpid()) + ".avi";
}

void WriteThroughAvilib(benchmark::State& state, int commit_interval_ms) {
  const std::vector<char> frame = FrameBytes<char>(), pcm(kPcmBytes, 0);
  const std::string path = BenchFile();
  zravi::test::SetCommitInterval(commit_interval_ms);
  for (auto _ : state) {
    avi_t* avi = AVI_open_output_file(path.c_str());
    if (!avi) {
      state.SkipWithError("the file could not be made");
      break;
    }
    AVI_set_video(avi, 1920, 1080, 25, "H264");
    AVI_set_audio(avi, 1, 8000, 16, 1, 128);
    for (int n = 0; n < kFrames; ++n) {
      AVI_write_frame(avi, frame.data(), kFrameBytes, n % 25 == 0);
      AVI_write_audio(avi, pcm.data(), kPcmBytes);
    }
    AVI_close(avi);
  }
  zravi::test::SetCommitInterval(-1);
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * kFrames * (kFrameBytes + kPcmBytes));
}

void BM_AvilibWrite(benchmark::State& state) { WriteThroughAvilib(state, -1); }
void BM_AvilibWriteCommitEveryFrame(benchmark::State& state) { WriteThroughAvilib(state, 0); }

void BM_MuxerFileWrite(benchmark::State& state) {
  const std::vector<uint8_t> frame = FrameBytes<uint8_t>(), pcm(kPcmBytes, 0);
  const std::string path = BenchFile();
  AVPacket* pkt = av_packet_alloc();
  for (auto _ : state) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0 ||
        avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
      state.SkipWithError("the file could not be made");
      avformat_free_context(oc);
      break;
    }
    AVStream* video = avformat_new_stream(oc, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    video->codecpar->codec_tag = MKTAG('H', '2', '6', '4');
    video->codecpar->width = 1920;
    video->codecpar->height = 1080;
    video->time_base = AVRational{1, 25};
    AVStream* audio = avformat_new_stream(oc, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->codec_tag = 1;
    audio->codecpar->sample_rate = 8000;
    av_channel_layout_default(&audio->codecpar->ch_layout, 1);
    audio->codecpar->block_align = 2;
    audio->time_base = AVRational{1, 8000};
    if (avformat_write_header(oc, nullptr) < 0) {
      state.SkipWithError("no header");
      avio_closep(&oc->pb);
      avformat_free_context(oc);
      break;
    }
    for (int n = 0; n < kFrames; ++n) {
      pkt->data = const_cast<uint8_t*>(frame.data());
      pkt->size = kFrameBytes;
      pkt->stream_index = video->index;
      pkt->pts = pkt->dts = av_rescale_q(n, AVRational{1, 25}, video->time_base);
      pkt->duration = av_rescale_q(1, AVRational{1, 25}, video->time_base);
      pkt->flags = n % 25 == 0 ? AV_PKT_FLAG_KEY : 0;
      av_write_frame(oc, pkt);
      pkt->data = const_cast<uint8_t*>(pcm.data());
      pkt->size = kPcmBytes;
      pkt->stream_index = audio->index;
      pkt->pts = pkt->dts = av_rescale_q(n * 320, AVRational{1, 8000}, audio->time_base);
      pkt->duration = av_rescale_q(320, AVRational{1, 8000}, audio->time_base);
      pkt->flags = AV_PKT_FLAG_KEY;
      av_write_frame(oc, pkt);
    }
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * kFrames * (kFrameBytes + kPcmBytes));
}

BENCHMARK(BM_MuxerFileWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvilibWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvilibWriteCommitEveryFrame)->Unit(benchmark::kMillisecond);

}  // namespace

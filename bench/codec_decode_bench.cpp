// Decoding through the library's video decoder adapters beside plain libavcodec
// decoding the same packets. Run both and compare their times per frame; the
// "adapter/ffmpeg" counter of the adapter benchmark gives the ratio directly.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/rtsp/codec.h"

namespace {

// Each element holds one packet's bytes as av_read_frame split the raw H.264 file.
struct Clip {
  std::vector<std::vector<uint8_t>> packets;
};

// An H.264 clip made once by the ffmpeg command; empty when ffmpeg is missing.
const Clip& H264Clip() {
  // The lambda runs once, on the first call, so the ffmpeg command runs once per process and both
  // benchmarks decode the same packets; a failed run leaves the clip empty for the rest of the
  // process.
  static Clip clip = [] {
    Clip c;
    char dir[] = "/tmp/zr-bench-XXXXXX";
    if (!mkdtemp(dir)) return c;
    std::string path = std::string(dir) + "/clip.h264";
    // Four seconds at 25 fps gives about 100 frames with a key frame every 25; the Annex B filter
    // keeps start codes in the stream.
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 -t 4 "
                      "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 25 -bsf:v h264_mp4toannexb "
                      "-f h264 " + path;
    if (std::system(cmd.c_str()) == 0) {
      AVFormatContext* fmt = nullptr;
      if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0) {
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
          // The bytes are copied because av_packet_unref releases pkt->data.
          c.packets.emplace_back(pkt->data, pkt->data + pkt->size);
          av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
      }
    }
    // Cleanup runs whether or not ffmpeg succeeded; rmdir only removes the directory once it is
    // empty.
    unlink(path.c_str());
    rmdir(dir);
    return c;
  }();
  return clip;
}

// Stays 0 unless BM_FfmpegDecode ran earlier in this process and decoded frames; then the adapter
// benchmark omits its ratio counter.
double g_ffmpeg_ns_per_frame = 0;

void BM_FfmpegDecode(benchmark::State& state) {
  const Clip& clip = H264Clip();
  if (clip.packets.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  int64_t frames = 0;
  // The clock spans every iteration, including opening and freeing the decoder each pass, so ns
  // per frame includes that setup.
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const auto& p : clip.packets) {
      pkt->data = const_cast<uint8_t*>(p.data());
      pkt->size = static_cast<int>(p.size());
      // No empty packet is sent after the loop, so frames the decoder still holds at the end of a
      // pass are not counted.
      if (avcodec_send_packet(ctx, pkt) == 0) {
        while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
      }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (frames > 0) g_ffmpeg_ns_per_frame = ns / static_cast<double>(frames);
  // kIsRate divides the total by the measured run time.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AdapterDecode(benchmark::State& state) {
  const Clip& clip = H264Clip();
  if (clip.packets.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  avcodec_register_once();
  int64_t frames = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    vdec_ctx* dec = video_decoder_create("H264");
    dec->ops->init(dec, 0);
    for (const auto& p : clip.packets) {
      VideoFrameInfo info{};
      // The return value is summed as the count of decoded frames.
      frames += video_decoder_decode_frame(dec, p.data(), static_cast<int>(p.size()), 0, &info);
    }
    codec_object_free(dec);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // For example, 30,000 ns per adapter frame against 25,000 ns per ffmpeg frame gives 1.2.
  if (frames > 0 && g_ffmpeg_ns_per_frame > 0) {
    state.counters["adapter/ffmpeg"] = (ns / static_cast<double>(frames)) / g_ffmpeg_ns_per_frame;
  }
}
BENCHMARK(BM_AdapterDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

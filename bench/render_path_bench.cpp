// The Direct3D render path per 1080p YUV 4:2:0 frame (upload into the plane
// textures, draw through the YUV shader, present into an X11 window) beside a
// plain libswscale YUV420P-to-BGRA conversion of the same frame, the work a
// software renderer would do before it could even show the picture. And the
// DirectDraw path, which is such a software renderer (copy into the YUV
// surface, convert, put the image into the window with MIT-SHM or XPutImage),
// beside the same conversion.
//
// Needs an X display with GLX (Xvfb with Mesa llvmpipe is what it is meant for):
//   Xvfb :95 -screen 0 1920x1080x24 & DISPLAY=:95 ./render_path_bench
// Without $DISPLAY the render benchmarks are skipped with a message.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/d3d/d3d_vr_interface.h"
#include "media/render/video_render_stand.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/ddraw/yuv_to_bgrx.h"
#include "platform/d3d9/test_window.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kYuv420 = 0;    // the display id of planar YUV 4:2:0
constexpr int kTopDown = 2;   // draw mode: rows top-down

// A 1080p picture: vertical bars with a ramp over them, so no plane is flat.
struct Frame {
  std::vector<uint8_t> y, u, v;
  Frame() : y(kWidth * kHeight), u(kWidth / 2 * kHeight / 2), v(u.size()) {
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kWidth; ++c)
        y[static_cast<size_t>(r) * kWidth + c] = static_cast<uint8_t>(16 + (c * 8 / kWidth) * 26 + r % 16);
    for (int r = 0; r < kHeight / 2; ++r)
      for (int c = 0; c < kWidth / 2; ++c) {
        u[static_cast<size_t>(r) * (kWidth / 2) + c] = static_cast<uint8_t>(16 + (c * 224) / (kWidth / 2));
        v[static_cast<size_t>(r) * (kWidth / 2) + c] = static_cast<uint8_t>(240 - (r * 224) / (kHeight / 2));
      }
  }
};

const Frame& TheFrame() {
  static const Frame frame;
  return frame;
}

// YUV420P to BGRA through libswscale, as a software renderer would.
class Swscale {
public:
  Swscale()
      : ctx_(sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGRA,
                            SWS_BILINEAR, nullptr, nullptr, nullptr)),
        bgra_(static_cast<size_t>(kWidth) * kHeight * 4) {}
  ~Swscale() { sws_freeContext(ctx_); }
  Swscale(const Swscale&) = delete;
  Swscale& operator=(const Swscale&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  void Convert(const Frame& f) {
    const uint8_t* src[3] = {f.y.data(), f.u.data(), f.v.data()};
    const int src_stride[3] = {kWidth, kWidth / 2, kWidth / 2};
    uint8_t* dst[1] = {bgra_.data()};
    const int dst_stride[1] = {kWidth * 4};
    sws_scale(ctx_, src, src_stride, 0, kHeight, dst, dst_stride);
    benchmark::DoNotOptimize(bgra_.data());
    benchmark::ClobberMemory();
  }

private:
  SwsContext* ctx_;
  std::vector<uint8_t> bgra_;
};

// A render manager with a 1080p YUV 4:2:0 display on its own window.
class RenderPath {
public:
  RenderPath() : window_(kWidth, kHeight) {
    if (!window_.ok()) return;
    manager_ = CreateD3DManager();
    if (!manager_ || !manager_->Create(window_.hwnd(), kWidth, kHeight, 2)) return;
    RECT rect = {0, 0, kWidth, kHeight};
    if (!manager_->SetImageBuffer(&display_, kWidth, kHeight, kYuv420, &rect)) display_ = 0;
  }
  ~RenderPath() {
    if (!manager_) return;
    if (display_) manager_->ReleaseImageBuffer(display_);
    ReleaseD3DManager(manager_);
  }
  RenderPath(const RenderPath&) = delete;
  RenderPath& operator=(const RenderPath&) = delete;
  bool ok() const { return display_ != 0; }
  // One frame as the Direct3D renderer draws it; false when it was not presented.
  bool Draw(const Frame& f) {
    if (!manager_->CheckDevice()) return false;
    manager_->UpdateImageYUV(display_, f.y.data(), f.u.data(), f.v.data());
    manager_->BeginScene(0, 0);
    manager_->DrawImage(display_, kTopDown, nullptr);
    return manager_->EndScene();
  }

private:
  zrd3d::test::TestWindow window_;
  ID3DVRInterface* manager_ = nullptr;
  intptr_t display_ = 0;
};

bool SkipWithoutDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY") && zrd3d::test::HaveDisplay()) return false;
  state.SkipWithError("no X display ($DISPLAY unset or not reachable): render path skipped");
  return true;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Times draw() per iteration (the benchmark's time) with a swscale conversion
// of the same frame timed beside it, so that both see the same machine load;
// render_over_swscale is the ratio of their mean times. Answers how many
// draws failed.
template <typename Draw>
int64_t TimeBesideSwscale(benchmark::State& state, Swscale& sws, const Frame& frame, Draw draw) {
  double render_s = 0, sws_s = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    failed += !draw();
    const auto t1 = std::chrono::steady_clock::now();
    sws.Convert(frame);
    const auto t2 = std::chrono::steady_clock::now();
    render_s += Seconds(t1 - t0);
    sws_s += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && sws_s > 0) {
    state.counters["render_ms"] = render_s / n * 1e3;
    state.counters["swscale_ms"] = sws_s / n * 1e3;
    state.counters["render_over_swscale"] = render_s / sws_s;
  }
  return failed;
}

// The plain software conversion alone.
void BM_SwscaleYuv420ToBgra1080p(benchmark::State& state) {
  Swscale sws;
  if (!sws.ok()) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  for (auto _ : state) sws.Convert(TheFrame());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwscaleYuv420ToBgra1080p)->Unit(benchmark::kMillisecond);

// The DirectDraw blit's conversion alone, into a window of the frame's size
// and stretched into one of 1600 x 900 (arguments: the destination size).
void BM_DirectDrawConvert1080p(benchmark::State& state) {
  const int dest_w = static_cast<int>(state.range(0)), dest_h = static_cast<int>(state.range(1));
  const Frame& f = TheFrame();
  const zrddraw::YuvPlanes planes{f.y.data(), f.u.data(), f.v.data(), kWidth, kWidth / 2, false};
  const zrddraw::ScaleArea area{0, 0, kWidth, kHeight, dest_w, dest_h, 0, 0, dest_w, dest_h};
  std::vector<uint32_t> out(static_cast<size_t>(dest_w) * dest_h);
  zryuv::YuvToRgb32 converter;
  for (auto _ : state) {
    if (!zrddraw::ConvertScaled(converter, planes, area, out.data(), dest_w)) {
      state.SkipWithError("the conversion failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DirectDrawConvert1080p)
    ->ArgNames({"w", "h"})
    ->Args({kWidth, kHeight})
    ->Args({1600, 900})
    ->Unit(benchmark::kMillisecond);

// The Direct3D render path per frame beside swscale.
void BM_RenderPathYuv420_1080p(benchmark::State& state) {
  if (SkipWithoutDisplay(state)) return;
  RenderPath render;
  Swscale sws;
  if (!render.ok() || !sws.ok()) {
    state.SkipWithError("the render manager or its YUV display could not be made on this display");
    return;
  }
  const Frame& frame = TheFrame();
  render.Draw(frame);  // shaders compiled, textures allocated
  const int64_t not_presented =
      TimeBesideSwscale(state, sws, frame, [&] { return render.Draw(frame); });
  state.counters["not_presented"] = static_cast<double>(not_presented);
}
BENCHMARK(BM_RenderPathYuv420_1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

// The DirectDraw renderer per frame beside swscale; argument 1: XPutImage
// instead of MIT-SHM.
void BM_DirectDrawPathYuv420_1080p(benchmark::State& state) {
  if (SkipWithoutDisplay(state)) return;
  zrddraw::test::DisableShm(state.range(0) != 0);
  zrd3d::test::TestWindow window(kWidth, kHeight);
  CCliVideoRenderStand render(nullptr);
  Swscale sws;
  if (!window.ok() || !sws.ok() ||
      render.Open(window.hwnd(), kWidth, kHeight, VIDEO_RENDER_DDRAW, 1, 0) != 0) {
    state.SkipWithError("the DirectDraw renderer could not open on this display");
    zrddraw::test::ResetHooks();
    return;
  }
  const Frame& frame = TheFrame();
  const RenderPicture picture{frame.y.data(), frame.y.data(), frame.u.data(), frame.v.data(),
                              kWidth,         kHeight,        kWidth,         0};
  render.Render(0, &picture, 0);  // buffers allocated
  const unsigned shm_before = zrddraw::test::ImagesPutShm();
  const int64_t failed =
      TimeBesideSwscale(state, sws, frame, [&] { return render.Render(0, &picture, 0) == 0; });
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["shm_puts"] = static_cast<double>(zrddraw::test::ImagesPutShm() - shm_before);
  zrddraw::test::ResetHooks();
}
BENCHMARK(BM_DirectDrawPathYuv420_1080p)
    ->ArgName("xputimage")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

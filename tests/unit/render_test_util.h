#pragma once
// Helpers for the renderer tests: synthetic 4:2:0 pictures in exactly-sized
// planes (so a read past a plane shows under AddressSanitizer), a test
// renderer, an event sink with bounded waits, a scratch folder and a JPEG
// decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "media/player/render_factory.h"
#include "media/render/video_render_base.h"
#include "sdk/dispatch/client_callback.h"
#include "tests/support/temp_dir.h"

namespace rendertest {

struct Picture {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> y, u, v;

  // Sample values come from f(plane, row, column); plane 0 Y, 1 U, 2 V. Bytes
  // between the width and the stride are 0, like a decoder's line padding.
  Picture(int w, int h, int s, const std::function<int(int, int, int)>& f)
      : width(w), height(h), stride(s) {
    y.assign(static_cast<size_t>(s) * h, 0);
    const int cs = s / 2, ch = (h + 1) / 2, cw = std::min((w + 1) / 2, cs);
    u.assign(static_cast<size_t>(cs) * ch, 0);
    v.assign(static_cast<size_t>(cs) * ch, 0);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) y[static_cast<size_t>(i) * s + j] = static_cast<uint8_t>(f(0, i, j));
    for (int i = 0; i < ch; ++i)
      for (int j = 0; j < cw; ++j) {
        u[static_cast<size_t>(i) * cs + j] = static_cast<uint8_t>(f(1, i, j));
        v[static_cast<size_t>(i) * cs + j] = static_cast<uint8_t>(f(2, i, j));
      }
  }
  static Picture Flat(int w, int h, int s, int yv, int uv, int vv) {
    return Picture(w, h, s, [=](int p, int, int) { return p == 0 ? yv : p == 1 ? uv : vv; });
  }
  // Smooth gradients, which JPEG keeps closely.
  static Picture Smooth(int w, int h, int s) {
    return Picture(w, h, s, [=](int p, int i, int j) {
      if (p == 0) return 30 + 160 * j / w + 40 * i / h;
      if (p == 1) return 90 + 80 * j / ((w + 1) / 2);
      return 170 - 60 * i / ((h + 1) / 2);
    });
  }
  RenderPicture Get() const {
    return RenderPicture{y.data(), y.data(), u.data(), v.data(), width, height, stride, 0};
  }
  int Y(int i, int j) const { return y[static_cast<size_t>(i) * stride + j]; }
  // Chroma of pixel (i, j); when rows are exactly an odd width long, the last
  // column has no sample of its own and takes the row's last one.
  int U(int i, int j) const { return u[Chroma(i, j)]; }
  int V(int i, int j) const { return v[Chroma(i, j)]; }
  size_t Chroma(int i, int j) const {
    const int cs = stride / 2;
    return static_cast<size_t>(i / 2) * cs + std::min(j / 2, cs - 1);
  }
};

// A renderer that draws nothing: Open and Close only record their calls.
class TestRender : public CCliVideoRenderBase {
public:
  explicit TestRender(CCliPlayerBase* player, std::vector<std::string>* log = nullptr)
      : CCliVideoRenderBase(player), log_(log) {}
  ~TestRender() override { Log("delete"); }

  int open_result = 0;
  int last_open_args[5] = {};

  int Open(intptr_t, int width, int height, int render_type, int option1, int option2) override {
    Log("open");
    const int args[5] = {width, height, render_type, option1, option2};
    std::copy(std::begin(args), std::end(args), last_open_args);
    if (open_result != 0) return open_result;
    SetOpened(width, height, render_type, option1, option2);
    return 0;
  }
  int Close() override {
    Log("close");
    SetClosed();
    return 0;
  }
  int Render(intptr_t, const RenderPicture* picture, intptr_t) override {
    if (!picture || !IsOpened()) return -1;
    ServeSnapshot(*picture);
    return 0;
  }
  int Redraw() override { return 0; }

private:
  void Log(const char* what) {
    if (log_) log_->push_back(what);
  }
  std::vector<std::string>* log_;
};

struct Event {
  ZRHandle handle;
  int event, status, param;
  std::string text;
};

// Receives the application's events; installs itself as the callback.
class EventSink {
public:
  EventSink() : queue_(CSingleton<CClientCallback>::GetInstance()) {
    queue_->SetCallback(&EventSink::Callback, this);
  }
  ~EventSink() {
    queue_->SetCallback(nullptr, nullptr);
    CSingleton<CClientCallback>::ReleaseInstance();
  }
  // The first event carrying this path, waiting at most 5 s.
  bool WaitForPath(const std::string& path, Event* out) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const Event& e : events_) {
        if (e.text == path) {
          *out = e;
          return true;
        }
      }
      return false;
    });
  }
  // The events carrying one of these paths, in delivery order.
  std::vector<Event> WithPaths(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<Event> found;
    for (const Event& e : events_)
      if (std::find(paths.begin(), paths.end(), e.text) != paths.end()) found.push_back(e);
    return found;
  }

private:
  static void Callback(void* user, ZRHandle h, int ev, int st, int p, const void* d, int len) {
    auto* self = static_cast<EventSink*>(user);
    std::string text;
    // The text arrives with its terminating zero.
    if (d && len > 0) text.assign(static_cast<const char*>(d), static_cast<size_t>(len - 1));
    std::lock_guard<std::mutex> lock(self->m_);
    self->events_.push_back({h, ev, st, p, text});
    self->cv_.notify_all();
  }
  CClientCallback* queue_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

class ScratchDir : public zrtest::TempDir {
public:
  ScratchDir() : zrtest::TempDir("zr_render") {}
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Decoded {
  int width = 0, height = 0, components = 0;
  int samp[3][2] = {};
  bool progressive = false;
  int quant_lum0 = 0, quant_chroma0 = 0;
  std::vector<uint8_t> ycc;  // 3 bytes per pixel, chroma replicated (no smoothing)
};

namespace detail {
struct Err {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
inline void Exit(j_common_ptr c) { std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1); }
// No object with a destructor lives in this frame: errors leave it by longjmp.
inline bool DecodeInto(const std::vector<uint8_t>* data, Decoded* out) {
  jpeg_decompress_struct c;
  Err err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = Exit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data->data(), static_cast<unsigned long>(data->size()));
  jpeg_read_header(&c, TRUE);
  out->width = static_cast<int>(c.image_width);
  out->height = static_cast<int>(c.image_height);
  out->components = c.num_components;
  out->progressive = c.progressive_mode;
  for (int k = 0; k < 3 && k < c.num_components; ++k) {
    out->samp[k][0] = c.comp_info[k].h_samp_factor;
    out->samp[k][1] = c.comp_info[k].v_samp_factor;
  }
  if (c.quant_tbl_ptrs[0]) out->quant_lum0 = c.quant_tbl_ptrs[0]->quantval[0];
  if (c.quant_tbl_ptrs[1]) out->quant_chroma0 = c.quant_tbl_ptrs[1]->quantval[0];
  c.out_color_space = JCS_YCbCr;
  c.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&c);
  out->ycc.resize(static_cast<size_t>(out->width) * out->height * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out->ycc.data() + static_cast<size_t>(c.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}
}  // namespace detail

inline bool DecodeJpeg(const std::vector<uint8_t>& data, Decoded* out) {
  return !data.empty() && detail::DecodeInto(&data, out);
}

}  // namespace rendertest

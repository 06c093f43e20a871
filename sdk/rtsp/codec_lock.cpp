// The process-wide lock around every codec open (avcodec_open2 is not safe to run
// concurrently for every codec), and the start-up and shutdown hooks of the codec layer.
#include <mutex>

#include "sdk/rtsp/codec.h"

namespace {
std::mutex g_open_lock;
std::once_flag g_start_once;
std::once_flag g_stop_once;
}  // namespace

std::mutex* codec_open_lock() { return &g_open_lock; }

// libavcodec 59 registers its codecs by itself and the lock is a static object, so the
// start hook only turns FFmpeg's log to the trace; each hook runs once.
void avcodec_register_once() {
  std::call_once(g_start_once, [] { codec_log_to_trace(); });
}

void avcodec_unregister_once() {
  std::call_once(g_stop_once, [] {});
}

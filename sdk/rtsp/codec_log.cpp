// FFmpeg's log lines go to the library's trace instead of FFmpeg's default,
// which writes to the application's standard error. The callback is
// process-wide and FFmpeg may stay loaded after this library is unloaded (a
// browser unloading the plug-in): the library then gives FFmpeg its default
// back, unless the application has set a callback of its own meanwhile.
extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <string>

#include "sdk/rtsp/codec.h"
#include "sdk/runtime/trace.h"

namespace {

// FFmpeg cannot say which callback is set: a line at a level beyond every
// log level, sent by the unloading thread, asks whether it is still ours.
constexpr int kProbeLevel = AV_LOG_TRACE + 8;
thread_local bool t_probing = false;
thread_local bool t_probe_answered = false;

void to_trace(void* avcl, int level, const char* format, va_list args) {
  if (t_probing) {
    t_probe_answered = true;
    return;
  }
  if (level > av_log_get_level()) return;
  // FFmpeg may give a line in pieces; each thread gathers its own.
  thread_local std::string pending;
  thread_local int print_prefix = 1;
  char text[1024];
  if (av_log_format_line2(avcl, level, format, args, text, static_cast<int>(sizeof text), &print_prefix) < 0)
    return;
  pending += text;
  for (std::string::size_type end; (end = pending.find('\n')) != std::string::npos;) {
    zr_trace("%s", pending.substr(0, end).c_str());
    pending.erase(0, end + 1);
  }
}

std::atomic<bool> g_set{false};

struct DefaultAtUnload {
  // Neither blocks nor waits: it also runs when a process ends.
  ~DefaultAtUnload() {
    if (!g_set.load()) return;
    t_probing = true;
    t_probe_answered = false;
    av_log(nullptr, kProbeLevel, "%s", "");
    t_probing = false;
    if (t_probe_answered) av_log_set_callback(av_log_default_callback);
  }
} g_default_at_unload;

}  // namespace

void codec_log_to_trace() {
  g_set.store(true);
  av_log_set_callback(to_trace);
}

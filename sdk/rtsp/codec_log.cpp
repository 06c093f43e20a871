// FFmpeg's log lines go to the library's trace instead of FFmpeg's default,
// which writes to the application's standard error.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

#include "sdk/rtsp/codec.h"
#include "sdk/runtime/trace.h"

namespace {

void to_trace(void* avcl, int level, const char* format, va_list args) {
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

}  // namespace

void codec_log_to_trace() { av_log_set_callback(to_trace); }

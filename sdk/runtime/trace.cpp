/*
 * Sends every trace line through one debug object. A test-set override is used when present;
 * otherwise the object is chosen once from the DEBUG_OUTPUT setting and kept for the whole
 * process. zr_trace formats the text into a fixed buffer, drops trailing line breaks and passes
 * the line on as information. A static installer runs at load time and registers a sink, so the
 * lower layers' debugger output takes the same path.
 */
#include "sdk/runtime/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/eventlog.h"
#include "platform/settings/zronvif_settings.h"

namespace {

constexpr const char* kLogName = "Application";
constexpr const char* kSourceName = "ZROnvif";
// Longer formatted text is cut by vsnprintf to 1023 characters plus the NUL.
constexpr size_t kLineSize = 1024;

IDebug* configured_debug() {
  // Made once and kept for the life of the process: code running during exit
  // may still trace.
  static IDebug* const debug = [] {
    const std::string mode = zr_setting("DEBUG_OUTPUT");
    if (mode.empty()) return DummyDebug();
    IDebug* made = new (std::nothrow) CDebugClass(kLogName, kSourceName, nullptr);
    if (!made) return DummyDebug();
    // Only "syslog" keeps the console flag off; every other non-empty value sets it.
    made->SetConsole(mode != "syslog");
    return made;
  }();
  return debug;
}

std::atomic<IDebug*> override_debug{nullptr};

// The lower layers' debugger output comes here too.
void from_debugger_output(const char* text) { zr_trace("%s", text ? text : ""); }

struct SinkInstaller {
  SinkInstaller() { SetDebugOutputSink(&from_debugger_output); }
} install_sink;

}  // namespace

IDebug* zr_trace_debug() {
  IDebug* debug = override_debug.load(std::memory_order_acquire);
  // A null override, including after zr_trace_set_debug(nullptr), falls back to the setting's
  // object.
  return debug ? debug : configured_debug();
}

void zr_trace_set_debug(IDebug* debug) { override_debug.store(debug, std::memory_order_release); }

void zr_trace(const char* format, ...) {
  if (!format) return;
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Only a formatting error drops the line; text that was cut is still traced.
  if (n < 0) return;
  // strlen, not n: after a cut, n is the full length and lies past the buffer.
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
  zr_trace_debug()->Information("%s", line);
}

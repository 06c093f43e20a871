/*
 * Writes formatted trace lines to standard error when the trace setting is set.
 */
#include "plugin/trace.h"

#include <cstdarg>
#include <cstdio>

#include "plugin/settings.h"

namespace npzr {
void TraceMsg(const char* format, ...) {
  // Read once, at the first call.
  static const bool enabled = SettingSet("TRACE");
  if (!enabled || !format) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::fputs(buf, stderr);
}
}  // namespace npzr

#pragma once
// Trace output for the developer: formatted into 4096 bytes at most and
// written to standard error when NPZRONVIF_TRACE is set; never shown to the
// user nor stored.
namespace npzr {
void TraceMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace npzr

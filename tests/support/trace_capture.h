/*
 * Registers itself through zr_trace_set_debug when constructed and clears that registration with
 * nullptr when destroyed. Each Error, Warning and Information call is formatted and appended under
 * a mutex, and lines() hands out a copy for a test to check.
 */
#pragma once
// Collects what the library traces (its debug output) while alive, in place
// of the debug object the setting chose.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/runtime/trace.h"

namespace zrtest {

class TraceCapture : public IDebug {
public:
  TraceCapture() { zr_trace_set_debug(this); }
  ~TraceCapture() override { zr_trace_set_debug(nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Error, Warning and Information are stored alike, with no mark of their level, so Has cannot
  // tell them apart.
  void Error(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Keep(format, args);
    va_end(args);
  }
  void Warning(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Keep(format, args);
    va_end(args);
  }
  void Information(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    Keep(format, args);
    va_end(args);
  }
  // LastError and SetConsole calls are accepted and dropped.
  void LastError(DWORD, const char*) override {}
  void SetConsole(bool) override {}

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  // Compares whole formatted lines exactly, against a copy taken through lines(), so the lock is
  // not held while comparing.
  bool Has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }

private:
  void Keep(const char* format, va_list args) {
    // Formatting happens before the lock is taken; text longer than 2047 characters is cut short
    // by vsnprintf.
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.emplace_back(text);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zrtest

#pragma once
// Debug output: IDebug, CDebugClass (console or the event log) and CDummyDebug.
#include <cstdarg>

#include "platform/win32/types.h"

class IDebug {
public:
  virtual void Error(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void Warning(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void Information(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void LastError(DWORD code, const char* prefix) = 0;
  virtual void SetConsole(bool on) = 0;
  virtual ~IDebug() = default;
};

class CDebugClass : public IDebug {
public:
  // event-log name, source name, message file (null: the program's own path)
  CDebugClass(const char* log_name, const char* source_name, const char* message_file);
  void Error(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void Warning(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void Information(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void LastError(DWORD code, const char* prefix) override;
  void SetConsole(bool on) override;
  bool registered() const { return registered_; }

private:
  void Report(DWORD event_id, unsigned short type, const char* format, va_list args);
  void ReportText(DWORD event_id, unsigned short type, const char* text);
  bool console_ = false;
  bool registered_ = false;
  char source_[256] = {};
};

class CDummyDebug : public IDebug {
public:
  void Error(const char*, ...) override {}
  void Warning(const char*, ...) override {}
  void Information(const char*, ...) override {}
  void LastError(DWORD, const char*) override {}
  void SetConsole(bool) override {}
};

// The library-wide silent debug object.
IDebug* DummyDebug();
// The render debug object (null until the Direct3D render manager sets it).
IDebug* GetRenderDebug();
void SetRenderDebug(IDebug* debug);

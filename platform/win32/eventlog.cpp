/*
 * Maps the event log, the registry and a few system calls onto POSIX ones. Event sources are
 * reference-counted kernel objects that carry only their name; ReportEvent joins a report's
 * strings and sends them to syslog, or keeps the latest one for tests while capture is on.
 * Registry keys are empty heap objects that are handed out and freed, while HKEY_LOCAL_MACHINE is
 * a static root that is never freed; a test can make key creation fail.
 */
#include "platform/win32/eventlog.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win32/kernel_object.h"

namespace {

// Guards capturing, last_message and last_id together, so a report and a test's read always see
// them consistent.
std::mutex capture_mutex;
bool capturing = false;
std::string last_message;
DWORD last_id = 0;
std::atomic<bool> deny_registry{false};

class EventSource : public zrwin::KernelObject {
public:
  explicit EventSource(const char* name) : name_(name ? name : "") {}
  // An event source is never signalled, so a wait on it either times out or, with INFINITE, never
  // returns.
  bool IsSignalled() const override { return false; }
  const std::string& name() const { return name_; }

private:
  std::string name_;
};

// Error and warning map to their syslog levels; information and any other type log at LOG_INFO.
int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

}  // namespace

struct RegistryKey {};
static RegistryKey local_machine_root;
const HKEY HKEY_LOCAL_MACHINE = &local_machine_root;

HANDLE RegisterEventSource(const char*, const char* source) {
  // Null when allocation fails; the source starts with one reference, which DeregisterEventSource
  // releases.
  return new (std::nothrow) EventSource(source);
}

BOOL DeregisterEventSource(HANDLE source) {
  // Only event sources are released; null or a kernel object of another kind gives FALSE.
  if (!dynamic_cast<EventSource*>(source)) return FALSE;
  source->Release();
  return TRUE;
}

BOOL ReportEvent(HANDLE source, WORD type, WORD, DWORD event_id, void*, WORD string_count, DWORD,
                 const char** strings, void*) {
  auto* s = dynamic_cast<EventSource*>(source);
  if (!s) return FALSE;
  std::string text;
  // The strings are joined with no separator; null entries are skipped, and a null array gives
  // empty text.
  for (WORD i = 0; i < string_count && strings; ++i) {
    if (strings[i]) text += strings[i];
  }
  {
    std::lock_guard<std::mutex> lock(capture_mutex);
    // While capturing, each report replaces the previous one and nothing reaches syslog.
    if (capturing) {
      last_message = text;
      last_id = event_id;
      return TRUE;
    }
  }
  // E.g. source "svc", id 7 and text "disk full" are logged as "svc[7]: disk full".
  syslog(SyslogPriority(type), "%s[%u]: %s", s->name().c_str(), event_id, text.c_str());
  return TRUE;
}

LONG RegCreateKeyEx(HKEY parent, const char* subkey, DWORD, char*, DWORD, DWORD, void*, HKEY* result,
                    DWORD* disposition) {
  if (deny_registry.load() || !parent || !subkey || !result) return ERROR_ACCESS_DENIED;
  *result = new (std::nothrow) RegistryKey;
  if (!*result) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = 1;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char*, DWORD, DWORD, const BYTE*, DWORD) {
  return key ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegCloseKey(HKEY key) {
  // The static root is never deleted; closing it, or closing null, still succeeds.
  if (key && key != HKEY_LOCAL_MACHINE) delete key;
  return ERROR_SUCCESS;
}

DWORD FormatSystemMessage(DWORD code, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (code == 0) return 0;
  char scratch[256];
  // This strerror_r form returns the message pointer, which may point to a static string rather
  // than scratch.
  const char* text = strerror_r(static_cast<int>(code), scratch, sizeof scratch);
  // A code the C library has no text for gives 0 and leaves an empty buffer.
  if (!text || std::strncmp(text, "Unknown error", 13) == 0) return 0;
  // Appends CRLF; text longer than size is cut short but stays terminated, and the return value is
  // the length actually written.
  snprintf(buffer, size, "%s\r\n", text);
  return static_cast<DWORD>(std::strlen(buffer));
}

DWORD GetModuleFileName(void*, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // Reading at most size - 1 bytes leaves room for the terminator, which readlink does not add; a
  // path that fills the buffer comes back cut short.
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

static std::atomic<DebugOutputSink> debug_output_sink{nullptr};

void SetDebugOutputSink(DebugOutputSink sink) { debug_output_sink.store(sink); }

void OutputDebugString(const char* text) {
  DebugOutputSink sink = debug_output_sink.load();
  if (sink && text) sink(text);
}

namespace zrwin::test {
void CaptureEventLog(bool on) {
  std::lock_guard<std::mutex> lock(capture_mutex);
  capturing = on;
  last_message.clear();
  last_id = 0;
}
const char* LastEventLogMessage() {
  std::lock_guard<std::mutex> lock(capture_mutex);
  return last_message.c_str();
}
DWORD LastEventLogId() {
  std::lock_guard<std::mutex> lock(capture_mutex);
  return last_id;
}
void DenyRegistry(bool on) { deny_registry.store(on); }
}  // namespace zrwin::test

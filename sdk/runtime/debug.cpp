/*
 * Reports formatted messages to standard output or to the event log. The constructor records the
 * source under the EventLog services key and marks it registered only when every value was
 * written; Error, Warning and Information format through Report into a 1024-byte buffer that
 * begins with a newline, and ReportText opens the source, writes the one string and closes it for
 * each message. An unregistered object still reports, under a fixed fallback source with event id
 * 0.
 */
#include "sdk/runtime/debug.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/eventlog.h"

namespace {

// Passed only when the source registered; ReportText uses 0 otherwise.
constexpr DWORD kErrorEventId = 0xC00003EAu;
constexpr DWORD kWarningEventId = 0x800003E9u;
constexpr DWORD kInformationEventId = 1000;
// Reported when the source could not be registered.
constexpr const char* kUnregisteredSource = "TEST_FAIL";
constexpr size_t kMessageSize = 1024;  // "\n" and the text, 1023 characters at most

// Null until SetRenderDebug; the release store and acquire load let a reader see the object fully
// built.
std::atomic<IDebug*> render_debug{nullptr};

LONG SetText(HKEY key, const char* name, const std::string& value) {
  // The stored size includes the terminating NUL.
  return RegSetValueEx(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
}

LONG SetNumber(HKEY key, const char* name, DWORD value) {
  BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                   static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return RegSetValueEx(key, name, 0, REG_DWORD, bytes, sizeof bytes);
}

}  // namespace

CDebugClass::CDebugClass(const char* log_name, const char* source_name, const char* message_file) {
  std::string file;
  if (message_file) {
    file = message_file;
  } else {
    char path[4096];
    // The running program's path, or "ProgramName" when it cannot be obtained.
    file = GetModuleFileName(nullptr, path, sizeof path) ? path : "ProgramName";
  }

  const std::string subkey = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\") +
                             (log_name ? log_name : "") + "\\" + (source_name ? source_name : "");
  HKEY key = nullptr;
  // Without write access to this key the object stays unregistered and every message goes through
  // the fallback source.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  bool ok = SetText(key, "EventMessageFile", file) == ERROR_SUCCESS;
  ok = ok && SetNumber(key, "TypesSupported", 7) == ERROR_SUCCESS;
  ok = ok && SetText(key, "CategoryMessageFile", file) == ERROR_SUCCESS;
  ok = ok && SetNumber(key, "CategoryCount", 1) == ERROR_SUCCESS;
  // The key is closed even after a failed write, and a failed close also leaves the object
  // unregistered.
  ok = RegCloseKey(key) == ERROR_SUCCESS && ok;
  if (!ok) return;
  // Source names longer than 255 characters are cut.
  std::snprintf(source_, sizeof source_, "%s", source_name ? source_name : "");
  registered_ = true;
}

void CDebugClass::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(kErrorEventId, EVENTLOG_ERROR_TYPE, format, args);
  va_end(args);
}

void CDebugClass::Warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(kWarningEventId, EVENTLOG_WARNING_TYPE, format, args);
  va_end(args);
}

void CDebugClass::Information(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(kInformationEventId, EVENTLOG_INFORMATION_TYPE, format, args);
  va_end(args);
}

void CDebugClass::LastError(DWORD code, const char* prefix) {
  char text[kMessageSize];
  // Nothing is reported when no text is obtained for the code.
  if (FormatSystemMessage(code, text, sizeof text) == 0) return;
  if (!prefix) prefix = "";
  char message[kMessageSize];
  if (console_) {
    std::printf("\n%s:%sLastErrorCode: %d", prefix, text, static_cast<int>(code));
    std::fflush(stdout);
    return;
  }
  // Cut at 1023 characters like every other message.
  if (std::snprintf(message, sizeof message, "\n%s: %sLastErrorCode: %d", prefix, text,
                    static_cast<int>(code)) < 0) {
    return;
  }
  ReportText(kErrorEventId, EVENTLOG_ERROR_TYPE, message);
}

void CDebugClass::SetConsole(bool on) { console_ = on; }

void CDebugClass::Report(DWORD event_id, unsigned short type, const char* format, va_list args) {
  char message[kMessageSize];
  message[0] = '\n';
  // A null format reads as an empty message; longer output is cut so the buffer stays
  // NUL-terminated.
  std::vsnprintf(message + 1, sizeof message - 1, format ? format : "", args);
  if (console_) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    return;
  }
  ReportText(event_id, type, message);
}

void CDebugClass::ReportText(DWORD event_id, unsigned short type, const char* text) {
  const char* source = registered_ ? source_ : kUnregisteredSource;
  const DWORD id = registered_ ? event_id : 0;
  HANDLE handle = RegisterEventSource(nullptr, source);
  if (!handle) return;  // the message is lost
  const char* strings[1] = {text};
  ReportEvent(handle, type, 0, id, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(handle);
}

IDebug* DummyDebug() {
  // Never destroyed: code running during exit may still report to it. Kept in
  // static storage, not on the heap, so that unloading a library holding the
  // only copy of this code leaves no unreachable block behind.
  alignas(CDummyDebug) static unsigned char storage[sizeof(CDummyDebug)];
  // The function-local static is built once, also under concurrent first calls.
  static IDebug* const instance = new (storage) CDummyDebug;
  return instance;
}

IDebug* GetRenderDebug() { return render_debug.load(std::memory_order_acquire); }

void SetRenderDebug(IDebug* debug) { render_debug.store(debug, std::memory_order_release); }

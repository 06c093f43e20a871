#pragma once
// The event log, backed by syslog, and the few registry calls that register an
// event source (kept in memory: registration always succeeds here).
#include "platform/win32/types.h"

constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

HANDLE RegisterEventSource(const char* server, const char* source);
BOOL DeregisterEventSource(HANDLE source);
BOOL ReportEvent(HANDLE source, WORD type, WORD category, DWORD event_id, void* user_sid,
                 WORD string_count, DWORD data_size, const char** strings, void* data);

using HKEY = struct RegistryKey*;
extern const HKEY HKEY_LOCAL_MACHINE;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;

LONG RegCreateKeyEx(HKEY parent, const char* subkey, DWORD reserved, char* klass, DWORD options,
                    DWORD access, void* security, HKEY* result, DWORD* disposition);
LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD size);
LONG RegCloseKey(HKEY key);

// The text of a system error code ("" when there is none).
DWORD FormatSystemMessage(DWORD code, char* buffer, DWORD size);
// The path of the running program's file, 0 when it cannot be read.
DWORD GetModuleFileName(void* module, char* buffer, DWORD size);
// Writes text to the debugger's output: the sink the layers above install
// (their trace), nowhere without one.
void OutputDebugString(const char* text);
using DebugOutputSink = void (*)(const char* text);
void SetDebugOutputSink(DebugOutputSink sink);

namespace zrwin::test {
// Messages reported while capturing are kept for tests instead of going to syslog.
void CaptureEventLog(bool on);
const char* LastEventLogMessage();
DWORD LastEventLogId();
void DenyRegistry(bool on);
}  // namespace zrwin::test

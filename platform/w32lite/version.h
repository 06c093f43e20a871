#pragma once
// Version information of a module, read from the module's file on disk. A
// module declares its record with W32_VERSION_RECORD: "Key=Value" lines, where
// FileVersion and ProductVersion read "a, b, c, d" and Translation "0409,1252".
#include <map>
#include <string>

#include "platform/w32lite/export.h"
#include "platform/w32lite/winuser.h"

#define W32_VERSION_RECORD(text)                                                      \
  extern "C" __attribute__((section(".w32_version"), used, visibility("hidden"))) \
  const char w32_version_record[] = text

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS, dwFileVersionLS;
  DWORD dwProductVersionMS, dwProductVersionLS;
  DWORD dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype;
  DWORD dwFileDateMS, dwFileDateLS;
};

// The file of the module that holds `module` (an address inside it, or null for
// the program). Answers the units written without the NUL; 0 on failure.
W32_API DWORD GetModuleFileNameW(HMODULE module, WCHAR* out, DWORD size);
W32_API BOOL PathFileExistsW(const WCHAR* path);
W32_API DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle);
W32_API BOOL GetFileVersionInfoW(const WCHAR* path, DWORD handle, DWORD size, void* data);
// "\\" gives the VS_FIXEDFILEINFO; "\\VarFileInfo\\Translation" two WORDs;
// "\\StringFileInfo\\040904e4\\Key" the value (len in units with the NUL).
W32_API BOOL VerQueryValueW(const void* block, const WCHAR* sub_block, void** out, UINT* len);

namespace zrw32 {
// The record of the module file at `path`; false when it has none or is no ELF file.
W32_API bool ReadVersionRecord(const std::string& path, std::map<std::string, std::string>* out);
}  // namespace zrw32

#pragma once
// Text conversions between the ANSI code page (UTF-8 here) and UTF-16.
// Malformed input never throws: bad bytes or lone surrogates become U+FFFD.
#include <string>

#include "platform/w32lite/export.h"
#include "platform/w32lite/wtypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// Win32's contract: with out_units 0 answers the units needed; otherwise the
// units written (0 when they do not fit). A length of -1 includes the NUL.
W32_API int MultiByteToWideChar(UINT code_page, DWORD flags, const char* in, int in_bytes,
                                WCHAR* out, int out_units);
W32_API int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* in, int in_units,
                                char* out, int out_bytes, const char* default_char,
                                BOOL* used_default);

namespace zrw32 {
W32_API std::u16string ToWide(const std::string& utf8);
W32_API std::string ToNarrow(const std::u16string& utf16);
W32_API size_t WideLength(const WCHAR* s);
// Appends the UTF-8 bytes of one code point up to 0x10FFFF; a surrogate is
// written as its own three bytes, as CESU-8 wants it.
W32_API void AppendUtf8(char32_t cp, std::string& out);
}  // namespace zrw32

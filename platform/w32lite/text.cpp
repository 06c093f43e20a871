// UTF-8 <-> UTF-16 without exceptions.
#include "platform/w32lite/text.h"

#include <cstring>

namespace zrw32 {
namespace {
// U+FFFD, given for each byte that cannot start or finish a valid sequence.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point; advances i by at least one byte.
char32_t Decode(const unsigned char* s, size_t n, size_t& i) {
  const unsigned char c = s[i];
  if (c < 0x80) return s[i++];
  // Lead bytes C0 and C1 get length 0 because they could only start an overlong two-byte form, so
  // the later overlong test needs no two-byte case; stray continuation bytes 80 to BF also get 0.
  int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut short by the end of the buffer gives one U+FFFD and moves on by a single byte,
  // so the bytes that follow are decoded afresh.
  if (len == 0 || i + len > n) {
    ++i;
    return kReplacement;
  }
  // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. Example E2 82 AC: 0x02, then 0x82, then 0x20AC.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // Three-byte values below 0x800 and four-byte values below 0x10000 had a shorter encoding and
  // are refused, as are values above 0x10FFFF and UTF-16 surrogates.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

std::u16string Widen(const char* s, size_t n) {
  std::u16string out;
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  for (size_t i = 0; i < n;) {
    char32_t cp = Decode(u, n, i);
    // Code points above the BMP become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
    // high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Narrow(const WCHAR* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    // Only a high surrogate followed by a low one joins: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and the low unit is skipped.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(cp, out);
  }
  return out;
}
}  // namespace

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string ToWide(const std::string& utf8) { return Widen(utf8.data(), utf8.size()); }
std::string ToNarrow(const std::u16string& utf16) { return Narrow(utf16.data(), utf16.size()); }

size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}
}  // namespace zrw32

int MultiByteToWideChar(UINT code_page, DWORD, const char* in, int in_bytes, WCHAR* out,
                        int out_units) {
  if (!in || (code_page != CP_ACP && code_page != CP_UTF8) || in_bytes < -1 || out_units < 0)
    return 0;
  // With -1 the terminating NUL is counted and decodes to a 0 unit, so the answer includes it.
  const size_t n = in_bytes == -1 ? std::strlen(in) + 1 : static_cast<size_t>(in_bytes);
  const std::u16string w = zrw32::Widen(in, n);
  // out_units 0 asks for the size only; the whole string is still converted to learn it.
  if (out_units == 0) return static_cast<int>(w.size());
  // Nothing is written unless every unit fits; there is no partial copy.
  if (!out || w.size() > static_cast<size_t>(out_units)) return 0;
  std::memcpy(out, w.data(), w.size() * sizeof(WCHAR));
  return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* in, int in_units, char* out,
                        int out_bytes, const char*, BOOL* used_default) {
  // Cleared before any check because unpaired surrogates become U+FFFD instead of the default
  // character, which is ignored.
  if (used_default) *used_default = FALSE;
  if (!in || (code_page != CP_ACP && code_page != CP_UTF8) || in_units < -1 || out_bytes < 0)
    return 0;
  const size_t n = in_units == -1 ? zrw32::WideLength(in) + 1 : static_cast<size_t>(in_units);
  const std::string s = zrw32::Narrow(in, n);
  if (out_bytes == 0) return static_cast<int>(s.size());
  if (!out || s.size() > static_cast<size_t>(out_bytes)) return 0;
  std::memcpy(out, s.data(), s.size());
  return static_cast<int>(s.size());
}

/*
 * Reads page arguments out of NPAPI variants and tag values out of a text. Every string copy is
 * bounded by a length, because the page's strings carry a length rather than a terminator.
 * CheckPluginVersion combines GetTagValue with a four-number parse and a packed comparison.
 */
#include "plugin/script_args.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace npzr {

int32_t NPVariantToInt(const NPVariant& v) {
  switch (v.type) {
    case NPVariantType_Bool: return v.value.boolValue ? 1 : 0;
    case NPVariantType_Int32: return v.value.intValue;
    case NPVariantType_Double: {
      // Truncation happens before the range check. For example, 3.9 gives 3, -3.9 gives -3, and
      // 3e9 gives INT32_MIN.
      const double d = std::trunc(v.value.doubleValue);
      if (std::isnan(d) || d < INT32_MIN || d > INT32_MAX) return INT32_MIN;
      return static_cast<int32_t>(d);
    }
    case NPVariantType_String: {
      // Bounded copy: the page's string need not be terminated.
      const NPString& s = v.value.stringValue;
      if (!s.UTF8Characters) return 0;
      char buf[64];
      // At most 63 bytes are parsed. strtoll takes the leading number: "12abc" gives 12, "abc"
      // gives 0, and "9999999999" is out of range and gives INT32_MIN.
      const size_t n = std::min<size_t>(s.UTF8Length, sizeof buf - 1);
      std::memcpy(buf, s.UTF8Characters, n);
      buf[n] = '\0';
      errno = 0;
      const long long x = std::strtoll(buf, nullptr, 10);
      if (errno == ERANGE || x < INT32_MIN || x > INT32_MAX) return INT32_MIN;
      return static_cast<int32_t>(x);
    }
    case NPVariantType_Object:
      // The pointer value is cast down to 32 bits.
      return static_cast<int32_t>(reinterpret_cast<intptr_t>(v.value.objectValue));
    default: return 0;
  }
}

const char* NPVariantToText(const NPVariant& v, char* buffer, size_t size) {
  if (v.type != NPVariantType_String || !buffer || size == 0) return nullptr;
  const NPString& s = v.value.stringValue;
  if (!s.UTF8Characters || s.UTF8Length == 0) return nullptr;
  // The text is cut to size - 1 bytes. For example, "hello" with size 4 gives "hel".
  const size_t n = std::min<size_t>(s.UTF8Length, size - 1);
  std::memcpy(buffer, s.UTF8Characters, n);
  buffer[n] = '\0';
  return buffer;
}

// Only the first occurrence of tag counts. For example, text "<a>  1,2<b>" with tag "<a>" gives
// "1,2". Without a following '<', the rest of the text is taken.
std::string GetTagValue(const std::string& text, const std::string& tag) {
  const size_t at = text.find(tag);
  if (at == std::string::npos) return {};
  size_t start = at + tag.size();
  while (start < text.size() && text[start] == ' ') ++start;
  const size_t end = text.find('<', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool CheckPluginVersion(const char* text) {
  const std::string value = GetTagValue(text ? text : "", "<npZarvo.dll>");
  int a = 0, b = 0, c = 0, d = 0;
  // sscanf stops at the first mismatch, so numbers it never reached stay 0.
  std::sscanf(value.c_str(), "%d,%d,%d,%d", &a, &b, &c, &d);
  // Each number takes 8 bits, the first one highest. For example, "1,0,0,3" packs to 0x01000003
  // and passes, while "1,0,1" packs to 0x01000100 and fails. A null or tagless text packs to 0 and
  // passes.
  const uint32_t v = ((static_cast<uint32_t>(a) << 8 | static_cast<uint32_t>(b)) << 8 |
                      static_cast<uint32_t>(c))
                         << 8 |
                     static_cast<uint32_t>(d);
  return v <= 0x01000003u;
}

}  // namespace npzr

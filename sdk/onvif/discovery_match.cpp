// ProbeMatch answers -> the JSON text of the device that sent them.
#include "sdk/onvif/discovery_match.h"

#include <cjson/cJSON.h>
#include <libxml/xmlmemory.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sdk/onvif/xpath.h"

namespace {

constexpr const char* kHardwarePrefix = "onvif://www.onvif.org/hardware/";
constexpr const char* kNamePrefix = "onvif://www.onvif.org/name/";
constexpr size_t kSchemeLength = 7;  // "http://"
constexpr int kDefaultPort = 80;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Devices break their lists over lines and indent them: any white space
// separates two entries.
std::vector<std::string> split_blanks(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.emplace_back(text, start, i - start);
  }
  return words;
}

// Decoded bytes may be anything; the JSON handed on must stay valid UTF-8.
// Invalid sequences become U+FFFD, and a zero byte ends the text.
std::string valid_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n && s[i] != 0) {
    const unsigned char c = s[i];
    size_t len = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
          (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        ok = false;
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string first_text(const XmlReply& reply, const char* expression) {
  XmlText text(xpath_string(reply.xpath(), expression));
  return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

// The text after `prefix` in a scope that holds it, when it does.
bool scope_value(const std::string& scope, const char* prefix, std::string* value) {
  const size_t at = scope.find(prefix);
  if (at == std::string::npos) return false;
  *value = scope.substr(at + std::strlen(prefix));
  return true;
}

// Host and port of one announced address; false when it names no IPv4 host
// (too short, an IPv6 literal, a port that is no port).
bool split_xaddr(const std::string& xaddr, std::string* host, int* port) {
  if (xaddr.size() <= kSchemeLength) return false;
  const std::string rest = xaddr.substr(kSchemeLength);
  if (rest[0] == '[') return false;
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) {
    *host = rest.substr(0, rest.find('/'));
    *port = kDefaultPort;
    return true;
  }
  *host = rest.substr(0, colon);
  // The decimal number after ":" (as atoi reads it: leading digits, 0 when
  // none), bounded so that no overflow can happen.
  long value = 0;
  for (size_t i = colon + 1; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    value = value * 10 + (rest[i] - '0');
    if (value > 65535) return false;
  }
  *port = static_cast<int>(value);
  return true;
}

struct JsonDelete {
  void operator()(cJSON* p) const { cJSON_Delete(p); }
};

}  // namespace

size_t url_decode(char* text, size_t length) {
  if (!text) return 0;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && length - i > 2) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        c = static_cast<char>((high << 4) | low);
        i += 2;
      }
    }
    text[out++] = c;
  }
  if (out < length) text[out] = '\0';
  return out;
}

int wsd_probe_match_json(const char* answer, int length, const char* source, std::string* json) {
  if (!answer || length <= 0 || !json) return -1;
  XmlReply reply;
  if (reply.parse(answer, static_cast<size_t>(length)) != 0) return -1;

  std::string hardware;
  std::string name;
  for (std::string& scope : split_blanks(first_text(reply, "//d:Scopes"))) {
    scope.resize(url_decode(&scope[0], scope.size()));
    std::string value;
    if (scope_value(scope, kHardwarePrefix, &value)) hardware = value;
    if (scope_value(scope, kNamePrefix, &value)) name = value;
  }
  hardware = valid_utf8(hardware);
  name = valid_utf8(name);

  std::unique_ptr<cJSON, JsonDelete> root(cJSON_CreateObject());
  if (!root) return -1;
  cJSON* device = cJSON_AddObjectToObject(root.get(), "Device");
  if (!device) return -1;
  if (!hardware.empty() && !cJSON_AddStringToObject(device, "hardware", hardware.c_str()))
    return -1;
  if (!name.empty() && !cJSON_AddStringToObject(device, "name", name.c_str())) return -1;
  cJSON* addresses = cJSON_AddArrayToObject(device, "Addr");
  if (!addresses) return -1;

  const std::string from = source ? source : "";
  for (const std::string& xaddr : split_blanks(first_text(reply, "//d:XAddrs"))) {
    std::string host;
    int port = 0;
    if (!split_xaddr(xaddr, &host, &port) || host != from) continue;
    cJSON* entry = cJSON_CreateObject();
    if (!entry) return -1;
    cJSON_AddItemToArray(addresses, entry);
    // host equals the dotted source text, so it is plain ASCII.
    if (!cJSON_AddStringToObject(entry, "ip", host.c_str()) ||
        !cJSON_AddNumberToObject(entry, "port", port))
      return -1;
  }

  char* printed = cJSON_Print(root.get());
  if (!printed) return -1;
  json->assign(printed);
  cJSON_free(printed);
  return 0;
}

void wsd_parse_probe_match(ZRCliCallback callback, void* user, const char* answer, int length,
                           const char* source) {
  if (!callback || length <= 0) return;
  std::string json;
  if (wsd_probe_match_json(answer, length, source, &json) != 0) return;
  callback(user, 0, ZR_EV_SEARCH_FOUND, 0, 0, json.c_str(), static_cast<int>(json.size()));
}

/*
 * Escapes the five XML special characters byte by byte into a new string; every other byte,
 * including non-ASCII ones, is copied unchanged.
 */
#include "sdk/onvif/xml_escape.h"

std::string xml_escape(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p;
    }
  }
  return out;
}

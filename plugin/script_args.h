#pragma once
// Turning the page's arguments into integers and texts, and the version check
// of "ZRCCheckPluginUpdate".
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/npapi/npruntime.h"

namespace npzr {

// The variant as an integer: void and null 0, bool 0 or 1, doubles truncated
// toward zero (out of range or not a number: INT32_MIN), a string its leading
// decimal number (0 when none), an object its pointer value.
int32_t NPVariantToInt(const NPVariant& v);
// The variant as a text copied into buffer (size bytes, cut at size - 1 and
// NUL-terminated): only strings have one; an empty string has none. Answers
// buffer, or null for no text.
const char* NPVariantToText(const NPVariant& v, char* buffer, size_t size);

// The text after "<tag>" up to the next '<' (spaces after the tag skipped).
std::string GetTagValue(const std::string& text, const std::string& tag);
// True when the version after "<npZarvo.dll>" is at most 1.0.0.3; numbers not
// present count as 0.
bool CheckPluginVersion(const char* text);

}  // namespace npzr

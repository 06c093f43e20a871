#pragma once
// Reading a ProbeMatch answer into the JSON text of one found device.
#include <cstddef>
#include <string>

#include "ZROnvif.h"

// Percent-decodes text[0, length) in place: "+" becomes a blank, "%" and two
// hexadecimal digits that byte, everything else stays. Never reads at or past
// `length`; writes a terminating zero only when the text got shorter. The new
// length.
size_t url_decode(char* text, size_t length);

// The device's JSON text (formatted print) of an answer received from
// `source` (dotted IPv4 text): "Device" with "hardware" and "name" when the
// scopes name them and "Addr", the announced http addresses whose host is
// `source`. 0, or -1 when the answer is not XML or has no root element.
int wsd_probe_match_json(const char* answer, int length, const char* source, std::string* json);

// Calls `callback` with 500001 and the JSON text (valid during the call) when
// the answer parses; nothing otherwise.
void wsd_parse_probe_match(ZRCliCallback callback, void* user, const char* answer, int length,
                           const char* source);

#pragma once
#include <cstddef>

// Writes a new time-based UUID (36 lower-case hex digits and dashes plus NUL).
// 0, or -1 when the buffer is null or smaller than 37 bytes (untouched then).
// Never returns the same text twice in a process: these are request and
// session ids.
int uuid_string_generate(char* buffer, size_t size);

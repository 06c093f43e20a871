#pragma once
// Bulk copy for plane rows: 64-byte steps, then the tail.
#include <cstddef>

void CopyBlock64(void* destination, const void* source, size_t count);

#pragma once
// The one copy of a NUL-terminated text into a fixed field. Each caller says
// what a text that does not fit means to it: refused whole (a cut host or
// address would only be wrong later) or cut to the field.
#include <cstddef>

enum class CopyOverflow {
  kRefuse,    // the field is left as it was
  kTruncate,  // the field holds the first size - 1 bytes
};

// Copies `text` (null reads as "") into `field` of `size` bytes; the field is
// NUL-terminated whenever it is written. True when the whole text fitted;
// false when it did not (or size is 0, nothing written then). The source may
// overlap the field.
bool bounded_copy(char* field, size_t size, const char* text, CopyOverflow overflow);

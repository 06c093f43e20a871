/*
 * Copies a text into a fixed field, measuring at most size bytes with strnlen, then refusing or
 * cutting it when it does not fit.
 */
#include "sdk/runtime/bounded_copy.h"

#include <cstring>

bool bounded_copy(char* field, size_t size, const char* text, CopyOverflow overflow) {
  if (!field || size == 0) return false;
  size_t length = text ? strnlen(text, size) : 0;
  const bool fits = length < size;
  if (!fits) {
    if (overflow == CopyOverflow::kRefuse) return false;
    length = size - 1;
  }
  if (length) std::memmove(field, text, length);
  field[length] = '\0';
  return fits;
}

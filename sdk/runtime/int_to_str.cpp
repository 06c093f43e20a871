/*
 * Formats a signed int as decimal text, with a leading minus for negatives.
 */
#include "sdk/runtime/int_to_str.h"

std::string IntToStr(int value) { return std::to_string(value); }

#pragma once
// Wide characters and module handles of the window layers. WCHAR is UTF-16.
#include <cstdint>

#include "platform/win32/types.h"

using WCHAR = char16_t;

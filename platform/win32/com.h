#pragma once
// COM start-up per thread. Nothing on this platform needs COM, so start-up only
// counts calls; a test can make the next start-up fail.
#include "platform/win32/types.h"

HRESULT CoInitialize(void* reserved);
void CoUninitialize();

namespace zrwin::test {
void FailNextCoInitialize();
}  // namespace zrwin::test

#pragma once
// Test hooks of device creation. Not for production use.
#include <cstdint>

namespace dev_create::test {

// Called by ONVIF_EASY_CreateDevConnect on its caller's thread once the new
// device is entered and started, just before the handle is returned; null
// removes it.
void SetEnteredHook(void (*hook)(intptr_t handle));

}  // namespace dev_create::test

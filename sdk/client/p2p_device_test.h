#pragma once
// Test hooks of the P2P devices. Not for production use.
#include <cstdint>

namespace p2p_device::test {

// Called with every tunnel a device opened, on the opening thread, before the
// device holds that tunnel; null removes it.
void SetTunnelOpenedHook(void (*hook)(intptr_t tunnel));

}  // namespace p2p_device::test

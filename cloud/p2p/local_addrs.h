#pragma once
// The host's own IPv4 addresses as the P2P service reports them: every
// address of an up interface except 127.0.0.1, comma separated.
#include <string>

namespace p2p {

std::string own_address_list();
// True when `address` is one of them.
bool is_own_address(const char* address);

}  // namespace p2p

#pragma once
// The plug-in's settings: a compiled-in default each, overridden by the
// environment variable NPZRONVIF_<NAME>.
#include <string>

namespace npzr {
std::string Setting(const char* name, const char* default_value);

// The service id and key given to the cloud login, and the key text of the
// P2P library's decode call.
std::string DefaultServiceId();
std::string DefaultServiceKey();
std::string DecodeKey();
}  // namespace npzr

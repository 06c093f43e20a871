#pragma once
// Built-in defaults that a deployment may change: each has a compiled-in value
// and can be overridden by the environment variable ZRONVIF_<NAME>.
#include <string>

// The value of setting `name` (e.g. "CLOUD_SERVER"): $ZRONVIF_<name> when set,
// else the compiled-in default.
std::string zr_setting(const char* name, const char* default_value);

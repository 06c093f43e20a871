#pragma once
// The plug-in's settings: a compiled-in default each, overridden by the
// environment variable NPZRONVIF_<NAME> (the prefix of its P2P library's
// settings too).
#include <string>

#include "p2ptandu/settings.h"

namespace npzr {

using p2ptandu::kSettingPrefix;

inline constexpr setting_row kSettings[] = {
    {"SERVICE_ID", "7A3C91F4-52BD-4E08-A6C3-1D9B07F2E45A",
     "the service id given to the cloud login (the cloud's application key)"},
    // No value is given for the key: a deployment sets it.
    {"SERVICE_KEY", "0000000000000000",
     "the service key given to the cloud login (the cloud's application secret)"},
    {"DECODE_KEY", "B28E0D17-C3A5-4F96-8E2B-7D05A1C63F98",
     "the key text of the P2P library's decode call"},
    {"TRACE", "", "set (to anything): the plug-in's trace lines go to standard error"},
};

// A setting of this table by name: $NPZRONVIF_<name> when set, else its default.
std::string Setting(const char* name);
// Whether $NPZRONVIF_<name> is set at all (empty counts).
bool SettingSet(const char* name);

// The service id and key given to the cloud login, and the key text of the
// P2P library's decode call.
std::string DefaultServiceId();
std::string DefaultServiceKey();
std::string DecodeKey();
}  // namespace npzr

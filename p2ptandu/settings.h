#pragma once
// P2PTandu's own settings, named as the plug-in's (NPZRONVIF_<NAME>); the SDK
// layers it is built from read theirs (ZRONVIF_<NAME>).
#include <string>

#include "platform/settings/settings_table.h"

namespace p2ptandu {

inline constexpr char kSettingPrefix[] = "NPZRONVIF_";

inline constexpr setting_row kSettings[] = {
    {"NAT_SERVER", "nat.zronvif.invalid",
     "the NAT server's host when P2PTandu_Init names none (an empty value counts as unset)"},
};

// A setting of this table by name: $NPZRONVIF_<name> when set and not empty,
// else its default.
std::string Setting(const char* name);

}  // namespace p2ptandu

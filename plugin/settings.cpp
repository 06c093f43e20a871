/*
 * Reads the plug-in's settings by name, from the prefixed environment variable or the table
 * default.
 */
#include "plugin/settings.h"

#include <cstdlib>

namespace npzr {
std::string Setting(const char* name) { return setting_value(kSettingPrefix, kSettings, name); }

bool SettingSet(const char* name) {
  // Presence alone counts, so an empty value is set.
  return std::getenv((std::string(kSettingPrefix) + name).c_str()) != nullptr;
}

std::string DefaultServiceId() { return Setting("SERVICE_ID"); }
std::string DefaultServiceKey() { return Setting("SERVICE_KEY"); }
std::string DecodeKey() { return Setting("DECODE_KEY"); }
}  // namespace npzr

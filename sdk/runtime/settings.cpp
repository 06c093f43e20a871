/*
 * Looks up ZRONVIF_<name> in the environment, else returns the default.
 */
#include "sdk/runtime/settings.h"

#include <cstdlib>

std::string zr_setting(const char* name, const char* default_value) {
  std::string variable = std::string("ZRONVIF_") + name;
  // A variable set to an empty value yields an empty string, not the default; a null default also
  // yields empty.
  if (const char* value = std::getenv(variable.c_str())) return value;
  return default_value ? default_value : "";
}

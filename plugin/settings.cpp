#include "plugin/settings.h"

#include <cstdlib>

namespace npzr {
std::string Setting(const char* name, const char* default_value) {
  const std::string var = std::string("NPZRONVIF_") + name;
  const char* v = std::getenv(var.c_str());
  return v ? std::string(v) : std::string(default_value);
}

std::string DefaultServiceId() {
  return Setting("SERVICE_ID", "7A3C91F4-52BD-4E08-A6C3-1D9B07F2E45A");
}

// No value is given for the key: a deployment sets it.
std::string DefaultServiceKey() { return Setting("SERVICE_KEY", "0000000000000000"); }

std::string DecodeKey() { return Setting("DECODE_KEY", "B28E0D17-C3A5-4F96-8E2B-7D05A1C63F98"); }
}  // namespace npzr

#pragma once
// Settings: built-in values a deployment may change, each overridden by an
// environment variable named by its deliverable's prefix and the setting's
// name. Each deliverable keeps one table of them (name, default, meaning);
// its readers take the defaults from there and the README lists the same names.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

struct setting_row {
  const char* name;
  const char* default_value;
  const char* meaning;
};

// $<prefix><name> when set (with `empty_is_unset`, only when set and not
// empty), else the row's default; "" for a name the table does not hold.
template <size_t N>
std::string setting_value(const char* prefix, const setting_row (&table)[N], const char* name,
                          bool empty_is_unset = false) {
  for (const setting_row& row : table) {
    if (std::strcmp(row.name, name) != 0) continue;
    const std::string variable = std::string(prefix) + name;
    const char* value = std::getenv(variable.c_str());
    if (value && !(empty_is_unset && !*value)) return value;
    return row.default_value;
  }
  return "";
}

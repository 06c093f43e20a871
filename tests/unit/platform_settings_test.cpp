// The settings tables of the three deliverables: how a setting is read, and
// that the README's settings section names exactly their variables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "p2ptandu/settings.h"
#include "platform/settings/zronvif_settings.h"
#include "plugin/settings.h"

namespace {

// Each row holds a name, a default value and the meaning shown in the README.
constexpr setting_row kTable[] = {
    {"HOST", "host.invalid", "a host"},
    {"EMPTY", "", "no default"},
};
// The variable read is this prefix plus the row name, for example ZR_SETTINGS_TEST_HOST.
constexpr char kPrefix[] = "ZR_SETTINGS_TEST_";

// A set but empty variable returns "" unless empty_is_unset is true, in which case it falls back
// to the default. A name missing from the table yields "" even when its variable is set.
TEST(Settings, ValueIsTheVariableWhenSetElseTheDefault) {
  struct Case {
    const char* what;
    const char* name;
    const char* variable;  // null: unset
    bool empty_is_unset;
    std::string want;
  };
  const Case cases[] = {
      {"unset", "HOST", nullptr, false, "host.invalid"},
      {"set", "HOST", "127.0.0.2:9000", false, "127.0.0.2:9000"},
      {"set empty", "HOST", "", false, ""},
      {"set empty, empty counts as unset", "HOST", "", true, "host.invalid"},
      {"set, empty counts as unset", "HOST", "x", true, "x"},
      {"unset, empty default", "EMPTY", nullptr, false, ""},
      {"a name the table does not hold", "OTHER", "set", false, ""},
  };
  for (const Case& c : cases) {
    const std::string variable = std::string(kPrefix) + c.name;
    if (c.variable)
      setenv(variable.c_str(), c.variable, 1);
    else
      unsetenv(variable.c_str());
    EXPECT_EQ(setting_value(kPrefix, kTable, c.name, c.empty_is_unset), c.want) << c.what;
    // Each variable is unset after its case, so no case sees a value left behind by another.
    unsetenv(variable.c_str());
  }
}

// Every default that names a server stays under the reserved .invalid domain.
template <size_t N>
void ExpectServersUnderInvalid(const setting_row (&table)[N]) {
  // Only rows whose name contains "SERVER" are checked. The size assertion stops the check before
  // substr, whose start would wrap below zero for a value shorter than 8.
  for (const setting_row& row : table) {
    const std::string name = row.name, value = row.default_value;
    if (name.find("SERVER") == std::string::npos) continue;
    ASSERT_GE(value.size(), 8u) << name;
    EXPECT_EQ(value.substr(value.size() - 8), ".invalid") << name;
  }
}

TEST(Settings, DefaultServersAreUnderInvalid) {
  ExpectServersUnderInvalid(kZronvifSettings);
  ExpectServersUnderInvalid(npzr::kSettings);
  ExpectServersUnderInvalid(p2ptandu::kSettings);
}

// The variables named in the README's "## Settings" section.
std::set<std::string> ReadmeSettings() {
  // `inside` switches at every "## " heading and is true only under exactly "## Settings", so only
  // that section's lines are gathered. A missing README yields an empty set, which the caller
  // asserts against.
  std::ifstream in(ZR_SOURCE_DIR "/README.md");
  std::string line, section;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inside = line == "## Settings";
    if (inside) section += line + "\n";
  }
  std::set<std::string> names;
  // This matches the ZRONVIF_ names, with or without a leading NP.
  const std::regex variable("(NP)?ZRONVIF_[A-Z0-9_]+");
  for (std::sregex_iterator it(section.begin(), section.end(), variable), end; it != end; ++it)
    names.insert(it->str());
  return names;
}

template <size_t N>
void AddTable(std::set<std::string>* names, const char* prefix, const setting_row (&table)[N]) {
  for (const setting_row& row : table) {
    // A false `.second` means two tables produce the same variable name. Each row must also carry
    // a meaning.
    EXPECT_TRUE(names->insert(std::string(prefix) + row.name).second) << row.name;
    EXPECT_NE(std::string(row.meaning), "") << row.name;
  }
}

// The check runs in both directions, so a name missing from the README fails and so does a README
// name that no table holds.
TEST(Settings, ReadmeListsExactlyTheTablesNames) {
  std::set<std::string> tables;
  AddTable(&tables, kZronvifSettingPrefix, kZronvifSettings);
  AddTable(&tables, npzr::kSettingPrefix, npzr::kSettings);
  AddTable(&tables, p2ptandu::kSettingPrefix, p2ptandu::kSettings);
  const std::set<std::string> readme = ReadmeSettings();
  ASSERT_FALSE(readme.empty()) << "no settings section in " ZR_SOURCE_DIR "/README.md";
  for (const std::string& name : tables)
    EXPECT_TRUE(readme.count(name)) << name << " is missing from the README's settings";
  for (const std::string& name : readme)
    EXPECT_TRUE(tables.count(name)) << name << " is in the README but no settings table";
}

}  // namespace

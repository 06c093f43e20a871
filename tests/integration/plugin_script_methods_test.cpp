// Every name of the script method table as a page sees it on the plug-in
// object: which answer as methods and as properties, and which calls work.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/npapi/npfunctions.h"
#include "plugin/script_methods.h"
#include "tools/nphost/host.h"

extern "C" NPError NP_GetEntryPoints(NPPluginFuncs*);
extern "C" NPError NP_Initialize(NPNetscapeFuncs*);
extern "C" NPError NP_Shutdown();

namespace {

TEST(PluginScriptMethods, EveryNameOfTheTableFromAPage) {
  size_t count = 0;
  const npzr::ScriptMethod* rows = npzr::ScriptMethods(&count);
  ASSERT_EQ(count, 44u);  // the names the plug-in registers
  std::string names = "[";
  std::set<std::string> distinct;
  for (size_t i = 0; i < count; ++i) {
    names += std::string("\"") + rows[i].name + "\", ";
    distinct.insert(rows[i].name);
  }
  EXPECT_EQ(distinct.size(), count);
  names += "\"NotAName\", \"cliinit\"]";

  nphost::Host host;
  std::string error;
  ASSERT_TRUE(host.LoadLinked(NP_GetEntryPoints, NP_Initialize, NP_Shutdown,
                              "application/npZROnvif-plugin", &error))
      << error;
  ASSERT_TRUE(host.Open({}, 640, 480, &error)) << error;
  // Every name is called with the plug-in uninitialised, whatever the table's
  // order: an initialised "CliDeviceSearch" would send its multicast search
  // from every address of the machine, and a test never leaves loopback.
  ASSERT_TRUE(host.Run("var names = " + names + R"(;
var out = [];
for (var i = 0; i < names.length; i++) {
  var n = names[i], called;
  plugin.CliUnInit();
  try { plugin[n](); called = "ok"; } catch (e) { called = "error"; }
  out.push(n + ":" + (host.hasMethod(n) ? "M" : "-") + (host.hasProperty(n) ? "P" : "-") + called);
}
var table = out.join("\n");
)",
                       &error))
      << error;
  // Registered but not callable, the page's own functions, and names that are
  // none of the plug-in's (identifiers compare by value, so case counts).
  const std::set<std::string> special = {
      "ZRCGetLastError:--error", "ZRCOpenFileBrowser:--error", "CliCallBackMsg:MPerror",
      "CliCreatedNotify:MPerror", "NotAName:--error",          "cliinit:--error"};
  const std::string table = host.Eval("table");
  size_t lines = 0, ok = 0, seen_special = 0;
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    ++lines;
    if (special.count(line)) {
      ++seen_special;
    } else {
      EXPECT_EQ(line.substr(line.find(':')), ":M-ok") << line;
      ++ok;
    }
    start = end + 1;
  }
  EXPECT_EQ(lines, count + 2);
  EXPECT_EQ(ok, count - 4);
  EXPECT_EQ(seen_special, special.size());
  host.Unload();
  EXPECT_TRUE(host.violations().empty()) << host.violations().front();
  EXPECT_EQ(host.LiveMemBlocks(), 0u);
  EXPECT_EQ(host.LiveObjects(), 0u);
}

}  // namespace

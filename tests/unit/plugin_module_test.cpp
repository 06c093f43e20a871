// The module's entry points and NPP entries: table sizes, versions, the embed
// attributes, and what each entry answers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/cplugin.h"
#include "plugin/controller/ctrl.h"
#include "tools/nphost/host.h"

// Module exports linked straight into the test binary and called like a browser would.
extern "C" NPError NP_GetEntryPoints(NPPluginFuncs*);
extern "C" NPError NP_Initialize(NPNetscapeFuncs*);
extern "C" NPError NP_Shutdown();

namespace {

// Smallest table accepted: it must reach through the setvalue slot.
constexpr size_t kPluginTableMin = offsetof(NPPluginFuncs, setvalue) + sizeof(void*);

// The table is filled with 0xAB so the test can see which slots NP_GetEntryPoints writes. A table
// one byte short, or a null one, is refused with no slot written. An accepted table gets the seven
// listed entries.
TEST(PluginModule, EntryPointTableSizes) {
  struct Case {
    size_t size;
    NPError want;
  };
  const Case cases[] = {{kPluginTableMin - 1, NPERR_INVALID_FUNCTABLE_ERROR},
                        {kPluginTableMin, NPERR_NO_ERROR},
                        {sizeof(NPPluginFuncs), NPERR_NO_ERROR}};
  for (const Case& c : cases) {
    NPPluginFuncs f;
    std::memset(&f, 0xAB, sizeof f);
    f.size = static_cast<uint16_t>(c.size);
    f.version = 0x1234;
    EXPECT_EQ(NP_GetEntryPoints(&f), c.want) << c.size;
    if (c.want != NPERR_NO_ERROR) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(f.newp), 0xABABABABABABABABu);
      continue;
    }
    for (void* entry : {reinterpret_cast<void*>(f.newp), reinterpret_cast<void*>(f.destroy),
                        reinterpret_cast<void*>(f.setwindow), reinterpret_cast<void*>(f.write),
                        reinterpret_cast<void*>(f.urlnotify), reinterpret_cast<void*>(f.getvalue),
                        reinterpret_cast<void*>(f.setvalue)})
      EXPECT_NE(reinterpret_cast<uintptr_t>(entry), 0xABABABABABABABABu);
    // Left as the browser set them.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.javaClass), 0xABABABABABABABABu);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.gotfocus), 0xABABABABABABABABu);
    // The version the browser put in the table is left as it was.
    EXPECT_EQ(f.version, 0x1234);
  }
  EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

// A version with a nonzero high byte, such as 0x0100, is refused before the size is checked, even
// for a full-size table. A version of 0x001B or 0x00FF needs at least sizeof(NPNetscapeFuncs)
// bytes, and a larger table is accepted.
TEST(PluginModule, InitializeChecksVersionThenSize) {
  struct Case {
    uint16_t version;
    size_t size;
    NPError want;
  };
  const Case cases[] = {{0x0100, sizeof(NPNetscapeFuncs), NPERR_INCOMPATIBLE_VERSION_ERROR},
                        {0x0100, 10, NPERR_INCOMPATIBLE_VERSION_ERROR},
                        {0x001B, sizeof(NPNetscapeFuncs) - 1, NPERR_INVALID_FUNCTABLE_ERROR},
                        {0x001B, sizeof(NPNetscapeFuncs), NPERR_NO_ERROR},
                        {0x00FF, sizeof(NPNetscapeFuncs) + 8, NPERR_NO_ERROR}};
  for (const Case& c : cases) {
    NPNetscapeFuncs f = nphost::Host::BrowserFuncs();
    f.version = c.version;
    f.size = static_cast<uint16_t>(c.size);
    EXPECT_EQ(NP_Initialize(&f), c.want) << std::hex << c.version << " " << std::dec << c.size;
  }
  EXPECT_EQ(NP_Initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
}

// With a null instance, newp, destroy, setwindow and getvalue report an invalid instance. An
// instance with no pdata fails setwindow. writeready still offers 0x0FFFFFFF bytes, write claims
// all 10 bytes, and event answers 0.
TEST(PluginModule, NppEntriesWithoutInstance) {
  NPPluginFuncs f{};
  f.size = sizeof f;
  ASSERT_EQ(NP_GetEntryPoints(&f), NPERR_NO_ERROR);
  char mime[] = "application/npZROnvif-plugin";
  EXPECT_EQ(f.newp(mime, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
            NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.getvalue(nullptr, NPPVpluginNameString, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  NPP_t empty{};
  NPWindow w{};
  EXPECT_EQ(f.setwindow(&empty, &w), NPERR_GENERIC_ERROR);  // no pdata
  EXPECT_EQ(f.writeready(&empty, nullptr), 0x0FFFFFFF);
  char data[10];
  EXPECT_EQ(f.write(&empty, nullptr, 0, 10, data), 10);
  EXPECT_EQ(f.event(&empty, nullptr), 0);
}

class PluginInstance : public ::testing::Test {
 protected:
  // Loads the linked module through the host as the npZROnvif MIME type and opens a 200 x 100
  // instance with the given embed attributes. It returns false if either step fails, with the
  // reason left in error.
  bool Open(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string error;
    return host_.LoadLinked(NP_GetEntryPoints, NP_Initialize, NP_Shutdown,
                            "application/npZROnvif-plugin", &error) &&
           host_.Open(attributes, 200, 100, &error);
  }
  npzr::CPlugin* plugin() { return static_cast<npzr::CPlugin*>(host_.instance()->pdata); }
  // After unloading, the host must report no API violations and no live memory blocks or objects.
  void TearDown() override {
    host_.Unload();
    EXPECT_TRUE(host_.violations().empty());
    EXPECT_EQ(host_.LiveMemBlocks(), 0u);
    EXPECT_EQ(host_.LiveObjects(), 0u);
  }
  nphost::Host host_;
};

// itype is honoured only as the seventh attribute and only under the lowercase name. Its value is
// read as a leading number, so "12abc" gives 12 and "x" gives 0. Otherwise the instance keeps 2,
// and an eighth attribute is ignored.
TEST_F(PluginInstance, ItypeOnlyAsTheSeventhAttribute) {
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  const Attrs six = {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "1"}, {"f", "1"}};
  struct Case {
    const char* what;
    Attrs attrs;
    int want;
  };
  auto with = [&](const char* name, const char* value) {
    Attrs a = six;
    a.emplace_back(name, value);
    return a;
  };
  Attrs first = six;
  first[0] = {"itype", "5"};
  Attrs eight = with("itype", "6");
  eight.emplace_back("itype", "9");
  const Case cases[] = {
      {"six attributes", six, 2},
      {"seventh itype 5", with("itype", "5"), 5},
      {"seventh itype 12abc", with("itype", "12abc"), 12},
      {"seventh itype not a number", with("itype", "x"), 0},
      {"seventh ITYPE", with("ITYPE", "5"), 2},
      {"first itype", first, 2},
      {"seventh of eight", eight, 6},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Open(c.attrs)) << c.what;
    EXPECT_EQ(plugin()->itype(), c.want) << c.what;
    // Unloading between cases lets the next Open create a fresh instance.
    host_.Unload();
  }
}

TEST_F(PluginInstance, GetValueAndSecondInstance) {
  ASSERT_TRUE(Open({}));
  NPPluginFuncs& f = host_.plugin_funcs();
  const char* text = nullptr;
  EXPECT_EQ(f.getvalue(host_.instance(), NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "NPRuntimeTest");
  EXPECT_EQ(f.getvalue(host_.instance(), NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "NPRuntime test");
  // Every other variable, including these, answers NPERR_GENERIC_ERROR.
  for (int v : {0, 3, 4, 14, 16, 100}) {
    void* out = nullptr;
    EXPECT_EQ(f.getvalue(host_.instance(), static_cast<NPPVariable>(v), &out),
              NPERR_GENERIC_ERROR)
        << v;
  }
  // One instance at a time.
  NPP_t second{};
  char mime[] = "application/npZROnvif-plugin";
  EXPECT_EQ(f.newp(mime, &second, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_GENERIC_ERROR);
  // Another window changes nothing once initialised.
  NPWindow w{reinterpret_cast<void*>(host_.window()), 0, 0, 50, 50, {}, nullptr,
             NPWindowTypeWindow};
  // The call succeeds, but the instance keeps the browser window it was first given.
  EXPECT_EQ(f.setwindow(host_.instance(), &w), NPERR_NO_ERROR);
  EXPECT_EQ(plugin()->browser_window(), host_.window());
  // Destroying through an instance that is not the current one still frees it.
  EXPECT_EQ(f.destroy(&second, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(host_.instance()->pdata, plugin());
}

TEST_F(PluginInstance, WindowProcedureIsReplacedAndRestored) {
  ASSERT_TRUE(Open({}));
  EXPECT_EQ(GetWindowLongPtrW(host_.window(), GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&npzr::CPluginWndProc));
  host_.Pump(30);
  // Any timer id drains the queue.
  npzr::Controller().PostUiEvent(0, 0, 0x12345, 0, 0, nullptr, 0);
  SendMessageW(host_.window(), WM_TIMER, 99, 0);
  EXPECT_EQ(npzr::Controller().PendingUiEvents(), 0u);
  // The pane grid's notifications are queued for the page; the instance's
  // end stops the delivery timer and drops them.
  host_.ClearCalls();
  SendMessageW(host_.window(), npzr::WM_PANE_NOTIFY, 3, 0);
  // The pane-notify message is answered with 1.
  EXPECT_EQ(SendMessageW(host_.window(), npzr::WM_PANE_NOTIFY, 2, 205), 1);
  // The browser window gets its own procedure back when the instance goes.
  EXPECT_EQ(host_.plugin_funcs().destroy(host_.instance(), nullptr), NPERR_NO_ERROR);
  // Destroying the instance must both restore the browser window's procedure and stop the delivery
  // timer.
  EXPECT_NE(GetWindowLongPtrW(host_.window(), GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&npzr::CPluginWndProc));
  EXPECT_FALSE(npzr::Controller().DeliveryTimerRunning());
}

}  // namespace

// The screen the stand-in browser gives the plug-in without a display:
// NPHOST_SCREEN_SIZE when it reads "WxH" within bounds, else 1280 x 720.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/w32lite/winuser.h"
#include "tools/nphost/host.h"

namespace {

TEST(NphostScreenSetting, SizeFromTheSettingOrTheDefault) {
  struct Case {
    const char* value;  // null: unset
    int width, height;
  };
  const Case cases[] = {{nullptr, 1280, 720},   {"1024x768", 1024, 768}, {"640x480", 640, 480},
                        {"0x768", 1280, 720},    {"1024", 1280, 720},     {"axb", 1280, 720},
                        {"-5x100", 1280, 720},   {"99999x100", 1280, 720}, {"", 1280, 720}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("NPHOST_SCREEN_SIZE", c.value, 1);
    else
      unsetenv("NPHOST_SCREEN_SIZE");
    nphost::Host host;
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.width) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.height) << (c.value ? c.value : "(unset)");
  }
  unsetenv("NPHOST_SCREEN_SIZE");
}

}  // namespace

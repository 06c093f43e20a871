// Resources: found by module, type and id; nothing else matches.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/w32lite/resource.h"
#include "platform/w32lite/winapp.h"

namespace {
const unsigned char kStrip[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
// Registers kStrip in this module as resource type PNG with id 3001; its bytes matter only for the
// size and content checks.
W32_RESOURCE("PNG", 3001, kStrip);

TEST(W32Resource, FoundByModuleTypeAndId) {
  // The module is taken from kStrip's own address; FindResourceW's address below gives a different
  // module for the misses.
  HMODULE self = zrw32::ModuleOf(reinterpret_cast<const void*>(&kStrip));
  HRSRC r = FindResourceW(self, MAKEINTRESOURCEW(3001), u"PNG");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(self, r), sizeof kStrip);
  const void* bytes = LockResource(LoadResource(self, r));
  EXPECT_EQ(std::memcmp(bytes, kStrip, sizeof kStrip), 0);
  struct Case {
    HMODULE module;
    int id;
    const char16_t* type;
  };
  HMODULE other = zrw32::ModuleOf(reinterpret_cast<const void*>(&FindResourceW));
  // Each miss changes one of module, id or type, or passes null for the module or the type.
  const Case misses[] = {{self, 3002, u"PNG"}, {self, 3001, u"BMP"}, {other, 3001, u"PNG"},
                         {nullptr, 3001, u"PNG"}, {self, 3001, nullptr}};
  for (const Case& c : misses)
    EXPECT_EQ(FindResourceW(c.module, MAKEINTRESOURCEW(c.id), c.type), nullptr) << c.id;
  EXPECT_EQ(SizeofResource(self, nullptr), 0u);
}
}  // namespace

/*
 * Maps pixel-format ids to the functions that make their displays: ids 0 and 1 to the YUV 4:2:0
 * display, 2 and 3 to YUV 4:2:2, 4 to NV12, 5 and 6 to RGB24, 7 to 9 to the RGB32 display, whose
 * Create tells these formats apart by id. RegisterDisplayCreators fills the map once;
 * CreateDisplay then only looks ids up.
 */
#include <map>

#include "media/d3d/display.h"
#include "media/d3d/display_nv12.h"
#include "media/d3d/display_rgb24.h"
#include "media/d3d/display_rgb32.h"
#include "media/d3d/display_yuv420.h"
#include "media/d3d/display_yuv422.h"
#include "media/d3d/d3d_vr_interface.h"
#include "platform/win32/never_destroyed.h"

namespace {

using DisplayCreator = CDisplay* (*)(IDirect3DDevice9*, CPixelShader**);

// Filled once under the manager list's lock, only read afterwards.
std::map<int, DisplayCreator>& Registry() {
  static DestroyedUnlessInUse<std::map<int, DisplayCreator>> registry;
  return *registry;
}

}  // namespace

void RegisterDisplayCreators() {
  auto& registry = Registry();
  // A non-empty map means it was filled already, so later calls change nothing.
  if (!registry.empty()) return;
  registry[0] = CreateDisplayYuv420;
  registry[1] = CreateDisplayYuv420;
  registry[2] = CreateDisplayYuv422;
  registry[3] = CreateDisplayYuv422;
  registry[4] = CreateDisplayNv12;
  registry[5] = CreateDisplayRgb24;
  registry[6] = CreateDisplayRgb24;
  for (int id = 7; id <= 9; ++id) registry[id] = CreateDisplayRgb32;
}

CDisplay* CreateDisplay(int id, IDirect3DDevice9* device, CPixelShader** shader_cache) {
  const auto& registry = Registry();
  const auto it = registry.find(id);
  // An unknown id answers null without making anything.
  return it == registry.end() ? nullptr : it->second(device, shader_cache);
}

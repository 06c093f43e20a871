#include "media/d3d/render_debug.h"

#include <new>

namespace {
constexpr char kRenderLogName[] = "D3D Video Render";
}

IDebug* RenderDebug() {
  IDebug* debug = GetRenderDebug();
  return debug ? debug : DummyDebug();
}

void SetUpRenderDebug() {
  IDebug* current = GetRenderDebug();
  if (current && current != DummyDebug()) return;
  // Kept for the life of the process: displays and texts of any manager may
  // still report to it.
  IDebug* debug = new (std::nothrow) CDebugClass(kRenderLogName, kRenderLogName, nullptr);
  SetRenderDebug(debug ? debug : DummyDebug());
}

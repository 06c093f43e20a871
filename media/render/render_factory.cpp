#include "media/render/render_factory.h"

#include <memory>

namespace {

struct Releaser {
  void operator()(CCliVideoRenderBase* render) const { ReleaseVideoRender(render); }
};

bool ProbeType(intptr_t window, int render_type) {
  std::unique_ptr<CCliVideoRenderBase, Releaser> render(CreateVideoRender(nullptr, render_type));
  return render && render->Probe(window);
}

}  // namespace

int DetectVideoRenderType(intptr_t window) {
  if (ProbeType(window, VIDEO_RENDER_D3D)) return VIDEO_RENDER_D3D;
  if (ProbeType(window, VIDEO_RENDER_DDRAW)) return VIDEO_RENDER_DDRAW;
  return -1;
}

CCliVideoRenderBase* CreateVideoRender(CCliPlayerBase* player, int render_type) {
  switch (render_type) {
    // The Direct3D and DirectDraw renderers are not built yet: each type gets
    // its renderer here when that renderer is added. Until then neither type
    // can be made, so every window answers -1 and players draw nothing.
    case VIDEO_RENDER_D3D:
    case VIDEO_RENDER_DDRAW:
    default:
      (void)player;
      return nullptr;
  }
}

int ReleaseVideoRender(CCliVideoRenderBase* render) {
  if (!render) return 0;
  render->Close();
  delete render;
  return 0;
}

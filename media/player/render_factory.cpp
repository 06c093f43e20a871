/*
 * Picks and builds video renderers. DetectVideoRenderType tries the Direct3D kind, then the
 * DirectDraw kind: for each it makes a renderer with no player, asks it to Probe the window and
 * releases it at once. CreateVideoRender maps a type to its class, and ReleaseVideoRender closes
 * before it deletes.
 */
#include "media/player/render_factory.h"

#include <memory>
#include <new>

#include "media/d3d/video_render_d3d.h"
#include "media/render/video_render_stand.h"

namespace {

struct Releaser {
  void operator()(CCliVideoRenderBase* render) const { ReleaseVideoRender(render); }
};

bool ProbeType(intptr_t window, int render_type) {
  // The deleter goes through ReleaseVideoRender, so Close runs before delete whether or not Probe
  // succeeded. An unknown type gives null and counts as a failed probe.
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
    case VIDEO_RENDER_D3D:
      return new (std::nothrow) CCliVideoRenderDirect3D(player);
    case VIDEO_RENDER_DDRAW:
      return new (std::nothrow) CCliVideoRenderStand(player);
    default:
      return nullptr;
  }
}

int ReleaseVideoRender(CCliVideoRenderBase* render) {
  if (!render) return 0;
  render->Close();
  delete render;
  return 0;
}

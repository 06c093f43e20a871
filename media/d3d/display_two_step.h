#pragma once
// The screen step of displays that cannot sample their picture layout
// directly: a first pass rearranges the picture into a W x H X8R8G8B8
// render-target texture, which is then drawn onto the back buffer. The
// display keeps the render target that was current at its creation and puts
// it back after the first pass.
#include "media/d3d/display.h"

class CTwoStepDisplay : public CDisplay {
public:
  using CDisplay::CDisplay;
  ~CTwoStepDisplay() override;

protected:
  // Screen quad, intermediate texture, its surface and the saved render
  // target; reports the failing step, releases what it made, false.
  bool MakeScreenStep(int width, int height);
  void ReleaseScreenStep();
  bool HasScreenStep() const;
  // The first pass's quad (no usage flags) holding `bytes` of vertices; false,
  // without a message, when it cannot be made or written.
  bool MakeFirstPassQuad(const void* quad, UINT bytes, DWORD fvf);
  void ReleaseFirstPassQuad();
  IDirect3DVertexBuffer9* first_pass() const { return first_pass_; }
  // Renders the first pass into the intermediate texture.
  bool TargetIntermediate();
  // Back to the saved render target and the intermediate texture onto the
  // back buffer through the screen quad.
  void DrawScreenStep(int mode, const RECT* rect);

private:
  bool WriteScreenQuad(DWORD lock_flags);

  IDirect3DVertexBuffer9* first_pass_ = nullptr;
  IDirect3DVertexBuffer9* screen_quad_ = nullptr;
  IDirect3DTexture9* intermediate_ = nullptr;
  IDirect3DSurface9* intermediate_surface_ = nullptr;
  IDirect3DSurface9* saved_target_ = nullptr;
};

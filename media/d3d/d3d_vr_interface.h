#pragma once
// The Direct3D render manager as its callers see it: one device for one window,
// the image displays, overlay texts and font atlas drawn with it. Every
// operation answers true or false; handles are object addresses, 0 for none.
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/gdi.h"

class ID3DVRInterface {
public:
  // Makes the device and its back buffers; width and height must be positive
  // multiples of 4.
  virtual bool Create(HWND window, int width, int height, int back_buffers) = 0;
  // A display of the pixel-format id (0 to 9) drawn into *rect of the back buffer.
  virtual bool SetImageBuffer(intptr_t* display, int width, int height, int id,
                              const RECT* rect) = 0;
  virtual bool ReleaseImageBuffer(intptr_t display) = 0;
  virtual bool SetOverlayText(intptr_t* text_id, const char* text, const LOGFONTA* font) = 0;
  virtual bool ReleaseOverlayText(intptr_t text_id) = 0;
  virtual bool GetOverlayTextWH(intptr_t text_id, int* width, int* height) = 0;
  virtual bool SetDynamicText(const char* face, unsigned int point_size) = 0;
  virtual bool ReleaseDynamicText() = 0;
  virtual bool Fill(intptr_t display, int red, int green, int blue) = 0;
  // Lost-device check before each frame: true when the frame may be drawn.
  virtual bool CheckDevice() = 0;
  virtual bool UpdateImage(intptr_t display, const uint8_t* picture) = 0;
  virtual bool UpdateImageYUV(intptr_t display, const uint8_t* y, const uint8_t* u,
                              const uint8_t* v) = 0;
  virtual bool BeginScene(uint8_t clear, D3DCOLOR color) = 0;
  // mode 2: rows top-down; any other: bottom-up. rect null: the quad stays.
  virtual bool DrawImage(intptr_t display, int mode, const RECT* rect) = 0;
  virtual bool DrawOverlayText(intptr_t text_id, D3DCOLOR color, const RECT* rect) = 0;
  virtual bool DrawDynamicText(int x, int y, D3DCOLOR color, const char* text) = 0;
  // Ends the scene and presents it; false when Present fails.
  virtual bool EndScene() = 0;

protected:
  // Destroyed only by ReleaseD3DManager.
  ~ID3DVRInterface() = default;
};

// A new manager without a device, or null.
ID3DVRInterface* CreateD3DManager();
// Whether a manager made by CreateD3DManager is still there. What the
// managers draw with is kept at exit while one is (a process may exit while
// a play still draws).
bool D3DManagersLive();
// Destroys a manager made by CreateD3DManager; anything else is ignored.
void ReleaseD3DManager(ID3DVRInterface* manager);

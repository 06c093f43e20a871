// Window surfaces and their device contexts. Each window draws into a top-down
// 32-bit DIB section of its client size; a window DC selects it and holds the
// window's surface lock until it is released, so drawing from any thread is
// serialised with painting, resizing and screenshots.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "platform/w32lite/registry.h"
#include "platform/w32lite/test_api.h"

namespace zrw32 {
namespace {
// Maps each open window DC to its window and the object it displaced. CloseDC uses this to restore
// that object and unlock the right surface.
std::mutex g_dc_mu;
std::map<HDC, std::pair<std::shared_ptr<Window>, HGDIOBJ>> g_window_dcs;

// The negative height makes the DIB top-down. Sizes below 1 are clamped, so a zero-sized window
// still gets a 1x1 surface.
HBITMAP NewBacking(int width, int height, void** bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = std::max(width, 1);
  bi.bmiHeader.biHeight = -std::max(height, 1);
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

void DropRetired(Window& w) {
  auto& r = w.retired;
  // Keeps only the bitmaps that DeleteObject still refuses, so they are tried again on the next
  // call.
  r.erase(std::remove_if(r.begin(), r.end(), [](HBITMAP b) { return DeleteObject(b) != FALSE; }),
          r.end());
}

// The surface lock is taken before selecting the backing bitmap and is held until CloseDC. If
// there is no DC or no backing, it is released and null is returned. Since the lock is reentrant,
// a thread holding one DC can open another on the same window.
HDC OpenDC(const std::shared_ptr<Window>& w) {
  w->surface.Lock();
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = dc && w->backing ? SelectObject(dc, w->backing) : nullptr;
  if (!old) {
    if (dc) DeleteDC(dc);
    w->surface.Unlock();
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_dc_mu);
  g_window_dcs[dc] = {w, old};
  return dc;
}

bool CloseDC(HDC dc, HWND hwnd) {
  std::shared_ptr<Window> w;
  HGDIOBJ old;
  {
    std::lock_guard<std::mutex> lock(g_dc_mu);
    auto it = g_window_dcs.find(dc);
    // A non-null hwnd must match the DC's window; a null hwnd accepts any window DC. The GDI calls
    // and the unlock happen after g_dc_mu is released.
    if (it == g_window_dcs.end() || (hwnd && it->second.first->hwnd != hwnd)) return false;
    w = it->second.first;
    old = it->second.second;
    g_window_dcs.erase(it);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  // Bitmaps that were replaced while this DC had them selected can be deleted now that the DC is
  // gone.
  DropRetired(*w);
  w->surface.Unlock();
  return true;
}
}  // namespace

// The new bitmap is made before the surface lock is taken. If that fails, the old surface and size
// stay. The old backing is deleted, or retired if a DC still has it selected.
void ResizeSurface(Window& w, int width, int height) {
  void* bits = nullptr;
  HBITMAP b = NewBacking(width, height, &bits);
  w.surface.Lock();
  if (b) {
    if (w.backing && !DeleteObject(w.backing)) w.retired.push_back(w.backing);
    w.backing = b;
    w.bits = bits;
    // Width and height are read elsewhere under the registry lock, so they are written under it
    // here, nested inside the surface lock.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    w.width = std::max(width, 1);
    w.height = std::max(height, 1);
  }
  w.surface.Unlock();
}

void FreeSurface(Window& w) {
  w.surface.Lock();
  if (w.backing && !DeleteObject(w.backing)) w.retired.push_back(w.backing);
  w.backing = nullptr;
  w.bits = nullptr;
  DropRetired(w);
  w.surface.Unlock();
}

}  // namespace zrw32

using namespace zrw32;

HDC GetDC(HWND hwnd) {
  auto w = Find(hwnd);
  return w ? OpenDC(w) : nullptr;
}

int ReleaseDC(HWND hwnd, HDC dc) { return CloseDC(dc, hwnd) ? 1 : 0; }

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto w = Find(hwnd);
  if (!w || !ps || !OwnedHere(*w, "BeginPaint")) return nullptr;
  bool erase;
  RECT update;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    erase = w->erase;
    update = w->needs_paint ? w->update : RECT{0, 0, 0, 0};
    w->needs_paint = false;
    w->erase = false;
  }
  HDC dc = OpenDC(w);
  if (!dc) return nullptr;
  bool erased = false;
  // fErase is true only when an erase was pending and the WM_ERASEBKGND handler returned 0.
  // rcPaint is the merged update rectangle, or empty if nothing was pending.
  if (erase) erased = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0;
  *ps = PAINTSTRUCT{};
  ps->hdc = dc;
  ps->fErase = erase && !erased;
  ps->rcPaint = update;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  return CloseDC(ps->hdc, hwnd) ? TRUE : FALSE;
}

namespace zrw32::test {
namespace {
// Draws a window and its visible children (bottom to top) at (x, y).
void Compose(cairo_t* cr, HWND hwnd, int x, int y) {
  auto w = Find(hwnd);
  if (!w) return;
  struct Child {
    HWND hwnd;
    bool visible;
    RECT rect;
  };
  // The children are copied under the registry lock. They are drawn after this window's surface
  // lock is released, so only one surface is locked at a time.
  std::vector<Child> children;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (HWND c : w->children)
      if (auto cw = FindLocked(c)) children.push_back(Child{c, cw->visible, cw->rect});
  }
  w->surface.Lock();
  int width, height;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    width = w->width, height = w->height;
  }
  if (w->bits) {
    // The stride width*4 matches the 32-bit DIB rows. RGB24 ignores each pixel's top byte.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(w->bits), CAIRO_FORMAT_RGB24, width, height, width * 4);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, s, x, y);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
  }
  w->surface.Unlock();
  for (const Child& c : children) {
    if (!c.visible) continue;
    cairo_save(cr);
    // Each child is clipped to its parent's surface, so parts that overhang the parent are cut
    // off.
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    Compose(cr, c.hwnd, x + c.rect.left, y + c.rect.top);
    cairo_restore(cr);
  }
}

cairo_surface_t* Render(HWND hwnd) {
  RECT r;
  if (!GetClientRect(hwnd, &r)) return nullptr;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max<LONG>(r.right, 1),
                                                    std::max<LONG>(r.bottom, 1));
  cairo_t* cr = cairo_create(out);
  // SOURCE copies pixels instead of blending them. The output is the size of the client rectangle,
  // at least 1x1.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  Compose(cr, hwnd, 0, 0);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}
}  // namespace

bool Capture(HWND hwnd, Image* out) {
  cairo_surface_t* s = Render(hwnd);
  // Fails when hwnd has no client rectangle or out is null. The rendered surface is freed in
  // either case.
  if (!s || !out) {
    if (s) cairo_surface_destroy(s);
    return false;
  }
  out->width = cairo_image_surface_get_width(s);
  out->height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x) {
      uint32_t px;
      std::memcpy(&px, data + static_cast<size_t>(y) * stride + x * 4, 4);
      // Masks off the unused top byte, so each pixel reads as 0xRRGGBB.
      out->pixels[static_cast<size_t>(y) * out->width + x] = px & 0xFFFFFF;
    }
  cairo_surface_destroy(s);
  return true;
}

bool SavePng(HWND hwnd, const std::string& path) {
  cairo_surface_t* s = Render(hwnd);
  if (!s) return false;
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}
}  // namespace zrw32::test

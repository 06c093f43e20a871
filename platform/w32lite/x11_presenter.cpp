// The X11 presenter: one X11 window per visible top-level window, its pixels
// put with XPutImage, its pointer and key events injected back.
#include "platform/w32lite/x11_presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/w32lite/registry.h"
#include "platform/w32lite/test_api.h"

namespace zrw32 {

struct X11Presenter::State {
  Display* dpy = nullptr;
  // The X11 window shown for each top-level window; an entry with 0 is never left here.
  std::map<HWND, ::Window> shown;
  // The reverse of shown, used to route each X11 event back to its top-level window.
  std::map<::Window, HWND> owner_of;
  // The rect each X11 window was last given, so a move or resize is sent only when the window's
  // rect changes.
  std::map<HWND, RECT> placed;
};

namespace {
// A copy of one top-level window taken under the registry lock, so Update can use it after the
// lock is released.
struct TopLevel {
  HWND hwnd;
  RECT rect;
};

// Collects each window that is not destroyed, has no parent and is visible; the lock is held only
// while the registry is walked.
std::vector<TopLevel> VisibleTopLevels() {
  std::vector<TopLevel> out;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (auto& [h, w] : Windows())
    if (!w->destroyed && !w->parent && w->visible) out.push_back(TopLevel{h, w->rect});
  return out;
}

// Letters of either case give the uppercase letter code (XK_b and XK_B both give 'B'), digits give
// their character code, and a few named keys give their VK_ constant; anything else gives 0, which
// Feed drops.
int VirtualKey(KeySym k) {
  if (k >= XK_a && k <= XK_z) return static_cast<int>('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<int>('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return static_cast<int>('0' + (k - XK_0));
  switch (k) {
    case XK_Escape: return VK_ESCAPE;
    case XK_Return: return VK_RETURN;
    case XK_space: return VK_SPACE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    default: return 0;
  }
}

// Buttons 1 and 3 become left and right button messages, and other buttons are ignored; pointer
// events go to the window test::WindowAt finds under the point, which also supplies the point in
// that window's coordinates; keys go to the top-level window itself.
void Feed(HWND top, const XEvent& e) {
  POINT pt;
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease: {
      const bool down = e.type == ButtonPress;
      UINT msg;
      if (e.xbutton.button == Button1) msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      else if (e.xbutton.button == Button3) msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      else return;
      const HWND target = test::WindowAt(top, e.xbutton.x, e.xbutton.y, &pt);
      test::InjectMouse(target, msg, pt.x, pt.y);
      break;
    }
    case MotionNotify: {
      const HWND target = test::WindowAt(top, e.xmotion.x, e.xmotion.y, &pt);
      test::InjectMouse(target, WM_MOUSEMOVE, pt.x, pt.y);
      break;
    }
    case KeyPress:
    case KeyRelease: {
      XKeyEvent key = e.xkey;
      // Column 0 is the key's unshifted keysym.
      const int vk = VirtualKey(XLookupKeysym(&key, 0));
      if (vk) test::InjectKey(top, vk, e.type == KeyPress);
      break;
    }
    default: break;
  }
}
}  // namespace

X11Presenter::X11Presenter(std::unique_ptr<State> state) : state_(std::move(state)) {}

// On success, reports the display's default screen size to the window layers so the screen metrics
// match it.
std::unique_ptr<X11Presenter> X11Presenter::Open(const char* display) {
  Display* dpy = XOpenDisplay(display);
  if (!dpy) return nullptr;
  auto state = std::make_unique<State>();
  state->dpy = dpy;
  test::SetScreenSize(DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy)));
  return std::unique_ptr<X11Presenter>(new X11Presenter(std::move(state)));
}

// The X11 windows are destroyed before the connection they belong to is closed.
X11Presenter::~X11Presenter() {
  for (auto& [h, w] : state_->shown) XDestroyWindow(state_->dpy, w);
  XCloseDisplay(state_->dpy);
}

void* X11Presenter::display() const { return state_->dpy; }

unsigned long X11Presenter::XWindowOf(HWND hwnd) const {
  auto it = state_->shown.find(hwnd);
  return it == state_->shown.end() ? 0 : it->second;
}

void X11Presenter::Update() {
  Display* dpy = state_->dpy;
  const int screen = DefaultScreen(dpy);
  const std::vector<TopLevel> tops = VisibleTopLevels();
  // Windows gone or hidden leave the screen.
  for (auto it = state_->shown.begin(); it != state_->shown.end();) {
    bool still = false;
    for (const TopLevel& t : tops) still = still || t.hwnd == it->first;
    if (still) {
      ++it;
      continue;
    }
    XDestroyWindow(dpy, it->second);
    state_->owner_of.erase(it->second);
    state_->placed.erase(it->first);
    it = state_->shown.erase(it);
  }
  for (const TopLevel& t : tops) {
    // Clamped to at least 1 pixel, since X11 rejects zero-sized windows: a rect 0 wide still gets
    // a window 1 pixel wide.
    const int w = std::max<LONG>(t.rect.right - t.rect.left, 1);
    const int h = std::max<LONG>(t.rect.bottom - t.rect.top, 1);
    ::Window& xw = state_->shown[t.hwnd];
    if (!xw) {
      xw = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), t.rect.left, t.rect.top, w, h, 0, 0,
                               0);
      XSelectInput(dpy, xw,
                   ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | ExposureMask);
      XMapRaised(dpy, xw);
      state_->owner_of[xw] = t.hwnd;
      state_->placed[t.hwnd] = t.rect;
      // Flushes the create and map requests and waits until the server has handled them.
      XSync(dpy, False);
    } else if (std::memcmp(&state_->placed[t.hwnd], &t.rect, sizeof(RECT)) != 0) {
      XMoveResizeWindow(dpy, xw, t.rect.left, t.rect.top, w, h);
      state_->placed[t.hwnd] = t.rect;
    }
    test::Image img;
    // A window whose pixels cannot be captured keeps its X11 window but is not repainted in this
    // pass.
    if (!test::Capture(t.hwnd, &img)) continue;
    // Wraps img's buffer without copying it: 32 bits per pixel, with rows img.width * 4 bytes
    // apart, so a window 200 wide has 800-byte rows.
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(img.pixels.data()), img.width,
                                 img.height, 32, img.width * 4);
    if (!image) continue;
    XPutImage(dpy, xw, DefaultGC(dpy, screen), image, 0, 0, 0, 0, img.width, img.height);
    // Clearing data keeps XDestroyImage from freeing the buffer, which img owns and frees itself.
    image->data = nullptr;  // the pixels belong to img
    XDestroyImage(image);
  }
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
    // Events for X11 windows that this presenter does not own are read and dropped.
    auto it = state_->owner_of.find(e.xany.window);
    if (it != state_->owner_of.end()) Feed(it->second, e);
  }
}

}  // namespace zrw32

#include "platform/ddraw/x_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/ddraw/hooks.h"
#include "platform/xconn/display_turn.h"

namespace zrddraw {

namespace {

// X errors of this layer's connections are counted for the call that made
// them; errors of other connections go to the handler that was there before.
std::mutex g_errors_mu;
std::map<Display*, int>* g_errors = new std::map<Display*, int>;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

// libXext keeps one list of the connections it has seen per extension; a
// lookup in it (every MIT-SHM call) racing with the removal XCloseDisplay
// makes in another thread corrupts the heap. So every MIT-SHM call and every
// close of a connection of this layer holds this lock.
std::mutex g_extension_mu;

int OnXError(Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(g_errors_mu);
    auto it = g_errors->find(dpy);
    if (it != g_errors->end()) {
      ++it->second;
      return 0;
    }
  }
  return g_previous_handler ? g_previous_handler(dpy, event) : 0;
}

int TakeErrors(Display* dpy) {
  std::lock_guard<std::mutex> lock(g_errors_mu);
  auto it = g_errors->find(dpy);
  if (it == g_errors->end()) return 0;
  const int n = it->second;
  it->second = 0;
  return n;
}

// Pixels are written as 0x00RRGGBB words, which is what a little-endian
// 24- or 32-bit TrueColor visual with these masks takes.
bool IsBgrxVisual(const XWindowAttributes& attrs) {
  const Visual* v = attrs.visual;
  return v && (attrs.depth == 24 || attrs.depth == 32) && v->red_mask == 0xFF0000 &&
         v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

}  // namespace

struct XConnection::State {
  Display* dpy = nullptr;
  bool shm_usable = false;
  XShmSegmentInfo shm{};
  size_t shm_bytes = 0;  // 0: no segment attached
  std::vector<uint32_t> heap;
  int image_width = 0, image_height = 0;
  // Of the window last queried.
  Visual* visual = nullptr;
  int depth = 24;
};

std::shared_ptr<XConnection> XConnection::Open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(OnXError); });
  Display* dpy = zrxconn::OpenDisplay();
  if (!dpy) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_errors_mu);
    (*g_errors)[dpy] = 0;
  }
  auto state = std::make_unique<State>();
  state->dpy = dpy;
  {
    std::lock_guard<std::mutex> lock(g_extension_mu);
    state->shm_usable = XShmQueryExtension(dpy) == True;
  }
  std::shared_ptr<XConnection> c(new XConnection(std::move(state)));
  c->screen_width_ = DisplayWidth(dpy, DefaultScreen(dpy));
  c->screen_height_ = DisplayHeight(dpy, DefaultScreen(dpy));
  return c;
}

XConnection::XConnection(std::unique_ptr<State> state) : s_(std::move(state)) {}

XConnection::~XConnection() {
  DropShm();
  XSync(s_->dpy, False);
  {
    std::lock_guard<std::mutex> lock(g_errors_mu);
    g_errors->erase(s_->dpy);
  }
  std::lock_guard<std::mutex> lock(g_extension_mu);
  zrxconn::CloseDisplay(s_->dpy);
}

bool XConnection::WindowExists(unsigned long window) {
  TakeErrors(s_->dpy);
  XWindowAttributes attrs;
  return window && XGetWindowAttributes(s_->dpy, window, &attrs) && !TakeErrors(s_->dpy);
}

bool XConnection::QueryWindow(unsigned long window, int screen_x, int screen_y,
                              WindowArea* area) {
  Display* dpy = s_->dpy;
  TakeErrors(dpy);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs) || TakeErrors(dpy) || !IsBgrxVisual(attrs))
    return false;
  Window child = 0;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(dpy, attrs.root, window, screen_x, screen_y, &x, &y, &child) ||
      TakeErrors(dpy))
    return false;
  s_->visual = attrs.visual;
  s_->depth = attrs.depth;
  *area = WindowArea{attrs.width, attrs.height, x, y};
  return true;
}

void XConnection::DropShm() {
  if (!s_->shm_bytes) return;
  {
    std::lock_guard<std::mutex> lock(g_extension_mu);
    XShmDetach(s_->dpy, &s_->shm);
  }
  XSync(s_->dpy, False);
  shmdt(s_->shm.shmaddr);
  s_->shm = XShmSegmentInfo{};
  s_->shm_bytes = 0;
}

bool XConnection::AttachShm(size_t bytes) {
  DropShm();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  s_->shm.shmid = id;
  s_->shm.shmaddr = static_cast<char*>(addr);
  s_->shm.readOnly = True;
  TakeErrors(s_->dpy);
  bool attached;
  {
    std::lock_guard<std::mutex> lock(g_extension_mu);
    attached = XShmAttach(s_->dpy, &s_->shm);
  }
  attached = attached && (XSync(s_->dpy, False), !TakeErrors(s_->dpy));
  // Marked for removal now: it goes once both sides have detached.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(addr);
    s_->shm = XShmSegmentInfo{};
    return false;
  }
  s_->shm_bytes = bytes;
  return true;
}

uint32_t* XConnection::Image(int width, int height) {
  s_->image_width = width;
  s_->image_height = height;
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (s_->shm_usable && !HookDisablesShm()) {
    if (bytes <= s_->shm_bytes || AttachShm(bytes))
      return reinterpret_cast<uint32_t*>(s_->shm.shmaddr);
    // A server that cannot attach our segments (another host) never will.
    s_->shm_usable = false;
  }
  DropShm();
  s_->heap.resize(static_cast<size_t>(width) * height);
  return s_->heap.data();
}

bool XConnection::Put(unsigned long window, int x, int y, int width, int height) {
  Display* dpy = s_->dpy;
  TakeErrors(dpy);
  GC gc = XCreateGC(dpy, window, 0, nullptr);
  const bool shm = s_->shm_bytes != 0;
  bool sent = false;
  if (shm) {
    std::lock_guard<std::mutex> lock(g_extension_mu);
    XImage* image = XShmCreateImage(dpy, s_->visual, static_cast<unsigned>(s_->depth), ZPixmap,
                                    s_->shm.shmaddr, &s_->shm, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    if (image) {
      XShmPutImage(dpy, window, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height), False);
      image->data = nullptr;  // the segment is ours
      XDestroyImage(image);
      sent = true;
    }
  } else {
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(s_->heap.data());
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = s_->depth;
    image.bytes_per_line = width * 4;
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF;
    if (XInitImage(&image)) {
      XPutImage(dpy, window, gc, &image, 0, 0, x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
      sent = true;
    }
  }
  XFreeGC(dpy, gc);
  // The next picture reuses the buffer: wait until the server has read it.
  XSync(dpy, False);
  const bool ok = !TakeErrors(dpy) && sent;
  if (ok) CountImagePut(shm);
  return ok;
}

}  // namespace zrddraw

// Window classes and windows: creation and destruction in Win32's message
// order, window longs, parents, placement and visibility.
#include <algorithm>
#include <cstring>

#include "platform/w32lite/registry.h"
#include "platform/w32lite/test_api.h"

namespace zrw32 {
namespace {

// Handles start at 0x10000 and only grow, so none is reused and a larger handle means a newer
// window, which TopmostWindow relies on.
std::atomic<HWND> g_next_hwnd{0x10000};

std::u16string Wide(const WCHAR* s) { return s ? std::u16string(s) : std::u16string(); }

int Width(const RECT& r) { return std::max<LONG>(r.right - r.left, 0); }
int Height(const RECT& r) { return std::max<LONG>(r.bottom - r.top, 0); }

// The procedure is looked up under the registry lock but called after releasing it: std::mutex is
// not recursive, and procedures call functions such as GetClientRect that take the same lock. A
// window without a procedure gets DefWindowProcW; an unknown handle answers 0.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

// Destroys a window and its children: WM_DESTROY parent first, WM_NCDESTROY
// children first, as Win32 does.
void DestroyTree(HWND hwnd) {
  // WM_DESTROY goes out while the window and all its children are still registered, so handlers
  // can still query them.
  Send(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // The child list is copied because each recursive call edits this list; children are destroyed
    // newest first.
    if (auto w = FindLocked(hwnd)) children = w->children;
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) DestroyTree(*it);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  std::shared_ptr<Window> w;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& all = Windows();
    auto it = all.find(hwnd);
    // A handler may already have destroyed the window during its messages; then nothing remains to
    // clean up.
    if (it == all.end()) return;
    w = it->second;
    all.erase(it);
    // Marks the object for holders of an earlier shared_ptr, since the handle no longer resolves.
    w->destroyed = true;
    if (auto p = FindLocked(w->parent)) {
      auto& c = p->children;
      c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
    }
  }
  // Timers, capture and surface are released after the lock is dropped.
  ForgetWindowTimers(hwnd, w->owner);
  if (GetCapture() == hwnd) ReleaseCapture();
  FreeSurface(*w);
}

// Moves and sizes with the messages a placement change sends.
BOOL Place(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  RECT old{}, now{};
  bool was_visible = false, visible = false;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    old = w->rect;
    was_visible = w->visible;
  }
  // Flags that keep position or size fill pos from the old rect, so WM_WINDOWPOSCHANGING sees the
  // final values and a handler may change them; the new rect is taken from pos, not from the
  // arguments.
  WINDOWPOS pos{hwnd, after, x, y, cx, cy, flags};
  if (flags & SWP_NOMOVE) pos.x = old.left, pos.y = old.top;
  if (flags & SWP_NOSIZE) pos.cx = Width(old), pos.cy = Height(old);
  Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  std::shared_ptr<Window> w;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    w = FindLocked(hwnd);
    // The WM_WINDOWPOSCHANGING handler may have destroyed the window.
    if (!w) return FALSE;
    // Negative sizes clamp to 0.
    w->rect = RECT{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
    if (!(flags & SWP_NOZORDER)) {
      if (after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
      if (after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
    }
    if (flags & SWP_SHOWWINDOW) w->visible = true;
    if (flags & SWP_HIDEWINDOW) w->visible = false;
    now = w->rect;
    visible = w->visible;
  }
  // Example: a window at (10, 10, 110, 60) given SWP_NOSIZE and x 20 has moved but not sized, so
  // it gets WM_MOVE with (20, 10) and no WM_SIZE.
  const bool sized = Width(now) != Width(old) || Height(now) != Height(old);
  const bool moved = now.left != old.left || now.top != old.top;
  // The surface already has the new size when the messages below arrive; they follow in the order
  // WM_SHOWWINDOW, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE.
  if (sized) ResizeSurface(*w, Width(now), Height(now));
  if (visible != was_visible) Send(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (moved) Send(hwnd, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized) Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(now), Height(now)));
  // Repaints only a visible window, only when something changed and SWP_NOREDRAW is absent.
  if (visible && !(flags & SWP_NOREDRAW) && (sized || moved || visible != was_visible ||
                                             (flags & SWP_FRAMECHANGED)))
    Invalidate(w, nullptr, true);
  return TRUE;
}

}  // namespace
}  // namespace zrw32

using namespace zrw32;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // cbWndExtra must be 0 to 40 bytes; a wrong cbSize or a missing name or procedure also answers
  // 0.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbWndExtra > 40)
    return 0;
  auto cls = std::make_shared<WindowClass>();
  cls->name = Wide(wc->lpszClassName);
  if (cls->name.empty()) return 0;
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->wnd_extra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& classes = Classes();
  // A duplicate name fails instead of replacing the class, so windows keep the class they were
  // created with.
  if (classes.count(cls->name)) return 0;  // already registered
  classes[cls->name] = cls;
  // The atom is 0xC000 plus the number of classes after insertion: the first class gets 0xC001.
  return static_cast<ATOM>(0xC000 + classes.size());
}

BOOL UnregisterClassW(const WCHAR* name, HINSTANCE) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Classes().find(Wide(name));
  if (it == Classes().end()) return FALSE;
  for (auto& [h, w] : Windows())
    if (w->cls == it->second && !w->destroyed) return FALSE;  // still in use
  Classes().erase(it);
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, const WCHAR* name, WNDCLASSEXW* out) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Classes().find(Wide(name));
  if (it == Classes().end() || !out) return FALSE;
  const WindowClass& c = *it->second;
  *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c.style, c.proc, 0, c.wnd_extra, c.instance,
                     nullptr, c.cursor, c.background, nullptr, name, nullptr};
  return TRUE;
}

HWND CreateWindowExW(DWORD ex_style, const WCHAR* class_name, const WCHAR* window_name,
                     DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  auto w = std::make_shared<Window>();
  {
    // The window is registered before any message so that procedures called during WM_NCCREATE and
    // WM_CREATE can find it.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Classes().find(Wide(class_name));
    if (it == Classes().end()) return 0;
    if (parent && !FindLocked(parent)) return 0;
    w->hwnd = g_next_hwnd++;
    w->cls = it->second;
    w->owner = std::this_thread::get_id();
    w->proc = w->cls->proc;
    w->instance = instance;
    w->style = style;
    w->ex_style = ex_style;
    w->parent = parent;
    // For a child, the menu argument carries its control id.
    w->id = (style & WS_CHILD) ? static_cast<LONG_PTR>(menu) : 0;
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->text = Wide(window_name);
    w->extra.assign(static_cast<size_t>(w->cls->wnd_extra), 0);
    Windows()[w->hwnd] = w;
    if (auto p = FindLocked(parent)) p->children.push_back(w->hwnd);
  }
  const HWND hwnd = w->hwnd;
  ResizeSurface(*w, std::max(width, 0), std::max(height, 0));
  // Fields in CREATESTRUCTW order: lpCreateParams, hInstance, hMenu, hwndParent, cy, cx, y, x,
  // style, name, class, extended style.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x,
                   static_cast<LONG>(style), window_name, class_name, ex_style};
  // Only top-level windows get WM_GETMINMAXINFO.
  if (!parent) {
    char minmax[40] = {};  // MINMAXINFO: nobody here reads it
    Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(minmax));
  }
  // A zero answer to WM_NCCREATE (DefWindowProcW answers TRUE) or -1 to WM_CREATE undoes the
  // creation, sending WM_DESTROY and WM_NCDESTROY, and answers 0.
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyTree(hwnd);
    return 0;
  }
  RECT client = w->rect;
  Send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyTree(hwnd);
    return 0;
  }
  if (!IsWindow(hwnd)) return 0;  // destroyed by its own creation messages
  if (style & WS_VISIBLE) {
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      w->visible = true;
    }
    // A visible child only gets its flag; a top-level window also receives WM_SHOWWINDOW and the
    // placement pair.
    if (!parent) {
      Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
      WINDOWPOS pos{hwnd, 0, x, y, width, height, SWP_SHOWWINDOW};
      Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
      Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
  }
  // WM_SIZE and WM_MOVE go out whether or not the window is visible, with the clamped size and the
  // given position.
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(std::max(width, 0), std::max(height, 0)));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_VISIBLE) Invalidate(w, nullptr, true);
  // Any handler above may destroy the window, which then answers 0.
  return IsWindow(hwnd) ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  // The call is refused with FALSE when OwnedHere fails; the name passed is the one reported for
  // that refusal.
  if (!w || !OwnedHere(*w, "DestroyWindow")) return FALSE;
  DestroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Visible only when the window and every ancestor carry the visible flag; the final lookup makes
  // an unknown handle FALSE.
  for (auto w = FindLocked(hwnd); w; w = FindLocked(w->parent))
    if (!w->visible) return FALSE;
  return FindLocked(hwnd) ? TRUE : FALSE;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Unlike Send, a null procedure answers 0 instead of going to DefWindowProcW.
  return proc ? proc(hwnd, msg, wp, lp) : 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w || !OwnedHere(*w, "SetWindowLongPtrW")) return 0;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  LONG_PTR old = 0;
  // Each case answers the previous value.
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_USERDATA: old = w->userdata; w->userdata = value; return old;
    case GWLP_ID: old = w->id; w->id = value; return old;
    // Setting the style leaves the visible flag alone, so WS_VISIBLE here neither shows nor hides;
    // GetWindowLongPtrW adds WS_VISIBLE from that flag.
    case GWL_STYLE: old = w->style; w->style = static_cast<DWORD>(value); return old;
    case GWL_EXSTYLE: old = w->ex_style; w->ex_style = static_cast<DWORD>(value); return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    default:
      // Other indexes are byte offsets into the extra bytes and need room for a whole LONG_PTR:
      // with 16 extra bytes offsets 0 to 8 work and 9 does not, as 9 + 8 > 16. Out-of-range
      // indexes change nothing and answer 0.
      if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
        std::memcpy(&old, &w->extra[index], sizeof old);
        std::memcpy(&w->extra[index], &value, sizeof value);
      }
      return old;
  }
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userdata;
    case GWLP_ID: return w->id;
    case GWL_STYLE: return w->style | (w->visible ? WS_VISIBLE : 0);
    case GWL_EXSTYLE: return w->ex_style;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    // The parent handle is readable here, while SetWindowLongPtrW has no case for it.
    case GWLP_HWNDPARENT: return w->parent;
    default: {
      LONG_PTR v = 0;
      if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size())
        std::memcpy(&v, &w->extra[index], sizeof v);
      return v;
    }
  }
}

HWND SetParent(HWND hwnd, HWND parent) {
  auto w = Find(hwnd);
  if (!w || !OwnedHere(*w, "SetParent")) return 0;
  HWND old;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // A nonexistent new parent fails and a null one makes the window top-level. With A parent of B
    // parent of C, SetParent(A, C) walks C, B, A, meets A and fails.
    if (parent && !FindLocked(parent)) return 0;
    // A window cannot become a child of itself or of its own descendants.
    for (auto p = FindLocked(parent); p; p = FindLocked(p->parent))
      if (p->hwnd == hwnd) return 0;
    // The rect is kept as is and from then on is read relative to the new parent.
    old = w->parent;
    if (auto op = FindLocked(old)) {
      auto& c = op->children;
      c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
    }
    w->parent = parent;
    if (auto np = FindLocked(parent)) np->children.push_back(hwnd);
  }
  // Repaint happens after the lock is released.
  if (w->visible) Invalidate(w, nullptr, true);
  return old ? old : static_cast<HWND>(0);
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto w = FindLocked(hwnd);
  return w ? w->parent : 0;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  auto w = Find(hwnd);
  if (!w || !OwnedHere(*w, "MoveWindow")) return FALSE;
  return Place(hwnd, 0, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto w = Find(hwnd);
  if (!w || !OwnedHere(*w, "SetWindowPos")) return FALSE;
  return Place(hwnd, after, x, y, cx, cy, flags);
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = Find(hwnd);
  if (!w || !OwnedHere(*w, "ShowWindow")) return FALSE;
  const bool was = w->visible;
  // Any command other than SW_HIDE shows; the answer is the previous visibility.
  const bool show = cmd != SW_HIDE;
  // Place sends WM_SHOWWINDOW and the placement messages; nothing is sent when visibility does not
  // change.
  if (was != show)
    Place(hwnd, 0, 0, 0, 0, 0,
          SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  if (!show) {
    // What it covered needs painting again.
    if (auto p = Find(w->parent)) Invalidate(p, &w->rect, true);
  }
  return was ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = Find(hwnd);
  if (!w || !OwnedHere(*w, "EnableWindow")) return FALSE;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const bool was_disabled = !w->enabled;
  w->enabled = enable != FALSE;
  // Answers whether the window was disabled before; no message is sent.
  return was_disabled ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto w = FindLocked(hwnd);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, Width(w->rect), Height(w->rect)};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto w = FindLocked(hwnd);
  if (!w || !rect) return FALSE;
  RECT r = w->rect;
  // Each ancestor's left and top are added, and a top-level rect counts as screen coordinates: a
  // child at (5, 5) in a top-level window at (100, 50) gives (105, 55).
  for (auto p = FindLocked(w->parent); p; p = FindLocked(p->parent)) {
    r.left += p->rect.left, r.right += p->rect.left;
    r.top += p->rect.top, r.bottom += p->rect.top;
  }
  *rect = r;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  RECT r;
  if (!pt || !GetWindowRect(hwnd, &r)) return FALSE;
  // The client origin is the window's top-left corner since there is no frame.
  pt->x -= r.left, pt->y -= r.top;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  RECT r;
  if (!pt || !GetWindowRect(hwnd, &r)) return FALSE;
  pt->x += r.left, pt->y += r.top;
  return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, const WCHAR* text) {
  auto w = Find(hwnd);
  if (!w || !OwnedHere(*w, "SetWindowTextW")) return FALSE;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  w->text = Wide(text);
  return TRUE;
}

int GetWindowTextW(HWND hwnd, WCHAR* out, int capacity) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto w = FindLocked(hwnd);
  if (!w || !out || capacity <= 0) return 0;
  // At most capacity - 1 units are copied and a NUL follows; the answer excludes it.
  const size_t n = std::min(w->text.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(w->text.begin(), n, out);
  out[n] = 0;
  return static_cast<int>(n);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // TRUE lets creation continue; WM_CLOSE destroys the window.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // A Begin/EndPaint pair with no drawing.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      auto w = Find(hwnd);
      // wp carries the HDC; with no class brush, 0 tells the caller nothing was erased.
      if (!w || !w->cls->background) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, w->cls->background);
      return 1;
    }
    case WM_SETCURSOR: {
      auto w = Find(hwnd);
      if (w && w->cls->cursor) SetCursor(w->cls->cursor);
      // TRUE only when the class has a cursor and it was set.
      return w && w->cls->cursor ? TRUE : FALSE;
    }
    default: return 0;
  }
}

namespace zrw32::test {
HWND WindowAt(HWND top, int x, int y, POINT* client) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto w = FindLocked(top);
  if (!w) return 0;
  // Each pass descends one level into the last visible child containing the point, moving the
  // point into its coordinates; right and bottom edges are exclusive. A child at (10, 10, 110, 60)
  // and point (30, 20) give that child and client point (20, 10).
  for (bool descended = true; descended;) {
    descended = false;
    // Topmost child first: the last one is on top.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
      auto c = FindLocked(*it);
      // A hidden child hides its whole subtree from the search; top itself is not tested for
      // visibility.
      if (!c || !c->visible) continue;
      const RECT& r = c->rect;
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        x -= r.left, y -= r.top;
        w = c;
        descended = true;
        break;
      }
    }
  }
  if (client) *client = POINT{x, y};
  return w->hwnd;
}

HWND TopmostWindow() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  HWND found = 0;
  for (auto& [h, w] : Windows())
    if (!w->destroyed && w->visible && !w->parent && (w->ex_style & WS_EX_TOPMOST) && h > found)
      found = h;
  return found;
}
}  // namespace zrw32::test

/*
 * Ties one browser plug-in instance to the shared controller. The constructor registers the script
 * identifiers and takes the page's window object. init subclasses the browser window with
 * CPluginWndProc and attaches the controller to it; shut undoes this in reverse. CPluginWndProc
 * paints the window black and routes size, timer, delivery-start, full-screen and pane
 * notifications to the controller. The browser's original window procedure is kept in one
 * module-wide variable.
 */
#include "plugin/cplugin.h"

#include "plugin/controller/ctrl.h"
#include "plugin/npn.h"
#include "plugin/script_methods.h"
#include "plugin/scriptable.h"
#include "plugin/trace.h"

namespace npzr {
namespace {
// The browser window's own procedure, kept while the plug-in has the window.
WNDPROC g_saved_proc = nullptr;
}  // namespace

CPlugin::CPlugin(NPP instance) : instance_(instance) {
  RegisterScriptIds();
  NPN_GetValue(instance_, NPNVWindowNPObject, &page_window_);
}

CPlugin::~CPlugin() {
  if (scriptable_) NPN_ReleaseObject(scriptable_);
  // The page window object came retained from the browser.
  if (page_window_) NPN_ReleaseObject(page_window_);
}

bool CPlugin::init(NPWindow* window) {
  if (!window || !window->window) return false;
  hwnd_ = reinterpret_cast<HWND>(window->window);
  // SetWindowLongPtrW returns the procedure it replaced; it is kept so shut can put it back.
  g_saved_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPluginWndProc)));
  window_ = window;
  initialised_ = true;
  // AttachWindow creates the grid and playback windows inside hwnd_ before Attach runs; its return
  // value is handed back to Detach in shut.
  attach_value_ = Controller().AttachWindow(hwnd_);
  Controller().Attach(instance_, page_window_, hwnd_);
  return true;
}

void CPlugin::shut() {
  // The procedure is restored first, so no later message reaches CPluginWndProc while the
  // controller uninitialises and destroys its windows.
  if (hwnd_ && g_saved_proc)
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_saved_proc));
  g_saved_proc = nullptr;
  TraceMsg("CPlugin::shut");
  Controller().CliUnInit();
  Controller().Detach(attach_value_);
  attach_value_ = nullptr;
  hwnd_ = 0;
  initialised_ = false;
}

NPObject* CPlugin::GetScriptableObject() {
  if (!scriptable_) {
    scriptable_ = NPN_CreateObject(instance_, ScriptablePluginClass());
    if (scriptable_) static_cast<ScriptablePluginObjectBase*>(scriptable_)->set_plugin(this);
  }
  // NPN_CreateObject's own reference stays with scriptable_ and is released in the destructor;
  // each call retains once more for the caller.
  if (scriptable_) NPN_RetainObject(scriptable_);
  return scriptable_;
}

LRESULT CPluginWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CzronvifCtrl& ctrl = Controller();
  switch (msg) {
    case WM_SIZE: ctrl.OnPluginWindowSize(); break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(hwnd, &ps);
      }
      break;
    }
    case WM_TIMER: ctrl.OnTimer(1); break;
    case WM_START_DELIVERY: ctrl.StartDeliveryTimer(); return 0;
    case WM_CTLCOLORSTATIC: return 0;
    case WM_LEAVE_FULL_SCREEN: ctrl.LeaveFullScreen(); return 0;
    case WM_PANE_NOTIFY:
      ctrl.OnPaneNotify(wp, lp);
      // A close is reported as handled and skips DefWindowProcW; a click falls through to it.
      if (lp == kPaneActionClose) return 1;
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace npzr

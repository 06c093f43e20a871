#pragma once
// One plug-in instance: it takes over the browser's window, hands it to the
// controller, and owns the scriptable object.
#include "platform/npapi/npfunctions.h"
#include "platform/w32lite/winuser.h"

namespace npzr {

class CPlugin {
 public:
  explicit CPlugin(NPP instance);
  ~CPlugin();
  bool init(NPWindow* window);
  void shut();
  bool initialised() const { return initialised_; }
  NPObject* GetScriptableObject();
  int itype() const { return itype_; }
  void set_itype(int v) { itype_ = v; }
  HWND browser_window() const { return hwnd_; }

 private:
  NPP instance_;
  bool initialised_ = false;
  NPWindow* window_ = nullptr;
  NPObject* scriptable_ = nullptr;
  NPObject* page_window_ = nullptr;
  HWND hwnd_ = 0;
  void* attach_value_ = nullptr;
  int itype_ = 2;
};

// The procedure that replaces the browser window's own.
LRESULT CPluginWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace npzr

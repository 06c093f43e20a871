#pragma once
// The stand-in browser: it loads an NPAPI plug-in as a browser does, gives it
// a window of the window layers, runs page scripts (Duktape) against its
// scriptable object and records every call the plug-in makes into the page.
// Its thread is the browser thread: a browser function or a window call that
// is not thread-free coming from another thread is recorded as a violation.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/npapi/npfunctions.h"
#include "platform/w32lite/winuser.h"
#include "platform/w32lite/x11_presenter.h"

namespace nphost {

// A value as the page received it.
struct Value {
  NPVariantType type = NPVariantType_Void;
  bool b = false;
  int32_t i = 0;
  double d = 0;
  std::string s;
  bool null_string = false;  // a string variant without characters
};

struct PageCall {
  std::string function;
  std::vector<Value> args;
  bool on_browser_thread = true;
};

// The module among `candidates` whose version record declares `mime` (empty
// when none; `error` says why).
std::string FindPluginByMime(const std::vector<std::string>& candidates, const std::string& mime,
                             std::string* error);

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // dlopen (an absolute path), NP_GetEntryPoints, NP_Initialize. The module
  // must carry a version record with `mime`.
  bool Load(const std::string& path, const std::string& mime, std::string* error);
  // The same for a plug-in linked into this program (no record, no dlopen).
  bool LoadLinked(NP_GetEntryPointsFunc get_entry_points, NP_InitializeFunc initialize,
                  NP_ShutdownFunc shutdown, const std::string& mime, std::string* error);
  // NPP_New with the attributes, a browser window, NPP_SetWindow and the
  // scriptable object; the page script (may be empty) is then run.
  bool Open(const std::vector<std::pair<std::string, std::string>>& attributes, int width,
            int height, std::string* error);
  // Runs a page script in the page's global scope; false with the error text
  // when it throws.
  bool Run(const std::string& script, std::string* error);
  // Evaluates an expression and answers it as text.
  std::string Eval(const std::string& expression);
  // Pumps the browser thread's messages for `ms` milliseconds.
  void Pump(uint32_t ms);
  // Pumps until `count` page calls have arrived or `ms` pass; answers whether they did.
  bool WaitForCalls(size_t count, uint32_t ms);
  void Resize(int width, int height);
  // Shows the browser window on the X11 display ($DISPLAY) while pumping; false
  // when there is none.
  bool ShowOnX11();
  // NPP_Destroy (after releasing the browser's references).
  void Close();
  // Close, then NP_Shutdown: the plug-in's whole teardown.
  void Shutdown();
  // Shutdown, then dlclose (pinning the system libraries first, which takes
  // seconds under a sanitizer).
  void Unload();

  HWND window() const { return window_; }
  NPP instance() { return &npp_; }
  NPPluginFuncs& plugin_funcs() { return plugin_; }
  NPObject* scriptable() const { return scriptable_; }
  void* module() const { return module_; }
  const std::vector<PageCall>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  std::vector<std::string> violations() const;
  size_t LiveMemBlocks() const;
  size_t LiveObjects() const;
  std::string png_dir;

  // The browser table given to NP_Initialize (tests may shrink or change it).
  static NPNetscapeFuncs BrowserFuncs();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  void* module_ = nullptr;
  std::string module_dir_;  // where the module and its own libraries live
  NPPluginFuncs plugin_{};
  NP_ShutdownFunc shutdown_ = nullptr;
  NPP_t npp_{};
  NPWindow npwindow_{};
  HWND window_ = 0;
  NPObject* scriptable_ = nullptr;
  std::vector<PageCall> calls_;
  bool Start(NP_GetEntryPointsFunc get_entry_points, NP_InitializeFunc initialize,
             std::string* error);
  bool PumpFor(const std::function<bool()>& done, uint32_t ms);
  bool instance_live_ = false;
  bool linked_ = false;
  std::unique_ptr<zrw32::X11Presenter> presenter_;
  std::string mime_;
};

}  // namespace nphost

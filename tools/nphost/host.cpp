// Loading the plug-in, its instance and window, and running the page.
#include "tools/nphost/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/w32lite/test_api.h"
#include "platform/w32lite/text.h"
#include "platform/w32lite/version.h"
#include "tools/nphost/host_impl.h"
#include "tools/nphost/system_library_pin.h"

namespace nphost {
namespace {
// Registered by each Open and unregistered by Close.
constexpr char16_t kWindowClass[] = u"nphost-browser-window";

// Built once, on first use. The host releases its own objects through this table so that they pass
// the same thread check and bookkeeping as the plug-in's calls.
NPNetscapeFuncs& Funcs() {
  static NPNetscapeFuncs f = Host::BrowserFuncs();
  return f;
}

LRESULT BrowserWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The screen the plug-in sees without a display: NPHOST_SCREEN_SIZE ("WxH"),
// 1280 x 720 by default. Under the X11 presenter the X screen's size holds.
void ApplyScreenSetting() {
  // A malformed value, or a side outside 1 to 16384, keeps the default: "1920x1080" is taken,
  // while "1920" or "0x500" is ignored.
  int width = 1280, height = 720;
  if (const char* v = std::getenv("NPHOST_SCREEN_SIZE")) {
    int w = 0, h = 0;
    if (std::sscanf(v, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384)
      width = w, height = h;
  }
  zrw32::test::SetScreenSize(width, height);
}

void RegisterWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS makes the window receive double-click messages.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = BrowserWindowProc;
  wc.lpszClassName = kWindowClass;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassExW(&wc);  // fails harmlessly when already registered
}

// A three-byte sequence at i, or 0 when there is none.
uint32_t Three(const std::string& s, size_t i) {
  // Needs all three bytes present, a three-byte lead and two continuation bytes. For example, ED
  // A0 80 decodes to 0xD800.
  if (i + 2 >= s.size()) return 0;
  const auto c0 = static_cast<unsigned char>(s[i]), c1 = static_cast<unsigned char>(s[i + 1]),
             c2 = static_cast<unsigned char>(s[i + 2]);
  if ((c0 & 0xF0) != 0xE0 || (c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
  return ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
}
}  // namespace

// Duktape takes strings in CESU-8. Each four-byte sequence becomes two three-byte surrogates:
// U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and 0xDE00. A truncated sequence is copied byte
// by byte.
std::string Utf8ToCesu8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
      uint32_t cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                    (s[i + 3] & 0x3F);
      cp -= 0x10000;
      zrw32::AppendUtf8(0xD800 + (cp >> 10), out);
      zrw32::AppendUtf8(0xDC00 + (cp & 0x3FF), out);
      i += 4;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Rejoins a high and low surrogate pair: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. An unpaired surrogate is copied through unchanged.
std::string Cesu8ToUtf8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const uint32_t hi = Three(s, i);
    if (hi >= 0xD800 && hi <= 0xDBFF) {
      const uint32_t lo = Three(s, i + 3);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        zrw32::AppendUtf8(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00), out);
        i += 6;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string FindPluginByMime(const std::vector<std::string>& candidates, const std::string& mime,
                             std::string* error) {
  for (const std::string& path : candidates) {
    std::map<std::string, std::string> record;
    // A module without a readable version record or a MIMEType entry is skipped.
    if (!zrw32::ReadVersionRecord(path, &record)) continue;
    auto it = record.find("MIMEType");
    if (it == record.end()) continue;
    // The record may list several types separated by '|'.
    size_t start = 0;
    const std::string& types = it->second;
    // Using <= also compares a trailing empty piece. For "a/x|b/y" the loop compares "a/x", then
    // "b/y", then stops with start at 8. Matches are exact.
    while (start <= types.size()) {
      size_t end = types.find('|', start);
      if (end == std::string::npos) end = types.size();
      if (types.substr(start, end - start) == mime) return path;
      start = end + 1;
    }
  }
  if (error) *error = "no module declares the type " + mime;
  return {};
}

Host::Host() : impl_(std::make_unique<Impl>()) {
  impl_->host = this;
  // Recorded before anything that checks the thread. The host is made current next, because
  // browser functions find their host only through CurrentHost and refuse every call while there
  // is none.
  impl_->browser_thread = std::this_thread::get_id();
  SetCurrentHost(impl_.get());
  // Window calls made from another thread are recorded alongside the browser-function violations.
  zrw32::test::SetViolationHook([impl = impl_.get()](const char* call, HWND hwnd) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->violations.push_back(std::string("window call ") + call + " from another thread");
  });
  impl_->duk = duk_create_heap_default();
  impl_->window_object = NewWindowObject(&npp_);
  ApplyScreenSetting();
}

Host::~Host() {
  // The instance is closed and the module unloaded first. The window object is then released
  // through the table, so the host's bookkeeping sees it, before the script heap goes. The hook
  // and current host are cleared last, because releaseobject needs the current host.
  Close();
  Unload();
  if (impl_->window_object) Funcs().releaseobject(impl_->window_object);
  impl_->window_object = nullptr;
  if (impl_->duk) duk_destroy_heap(impl_->duk);
  impl_->duk = nullptr;
  zrw32::test::SetViolationHook(nullptr);
  SetCurrentHost(nullptr);
}

bool Host::Load(const std::string& path, const std::string& mime, std::string* error) {
  if (path.empty() || path[0] != '/') {
    if (error) *error = "the module path must be absolute";
    return false;
  }
  // The version record is checked before the module is loaded at all.
  if (FindPluginByMime({path}, mime, error).empty()) return false;
  // RTLD_NOW resolves every symbol now, so an unresolved one fails here. RTLD_LOCAL keeps the
  // module's symbols out of the global scope.
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  module_dir_ = path.substr(0, path.rfind('/'));
  if (!module_) {
    if (error) *error = dlerror();
    return false;
  }
  auto get_entry_points = reinterpret_cast<NP_GetEntryPointsFunc>(dlsym(module_, "NP_GetEntryPoints"));
  auto initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(module_, "NP_Initialize"));
  shutdown_ = reinterpret_cast<NP_ShutdownFunc>(dlsym(module_, "NP_Shutdown"));
  if (!get_entry_points || !initialize || !shutdown_) {
    if (error) *error = "the module lacks an entry point";
    // Unload also runs Shutdown, which calls the module's NP_Shutdown when it was found.
    Unload();
    return false;
  }
  if (!Start(get_entry_points, initialize, error)) {
    Unload();
    return false;
  }
  mime_ = mime;
  return true;
}

bool Host::LoadLinked(NP_GetEntryPointsFunc get_entry_points, NP_InitializeFunc initialize,
                      NP_ShutdownFunc shutdown, const std::string& mime, std::string* error) {
  shutdown_ = shutdown;
  // linked_ stands in for module_ in Open's check. Unload clears it.
  linked_ = true;
  if (!Start(get_entry_points, initialize, error)) {
    Unload();
    return false;
  }
  mime_ = mime;
  return true;
}

bool Host::Start(NP_GetEntryPointsFunc get_entry_points, NP_InitializeFunc initialize,
                 std::string* error) {
  // The table's size and version are set before NP_GetEntryPoints fills it. NP_Initialize runs
  // only when that call succeeded.
  plugin_ = NPPluginFuncs{};
  plugin_.size = sizeof plugin_;
  plugin_.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  NPNetscapeFuncs browser = BrowserFuncs();
  NPError e = get_entry_points(&plugin_);
  if (e == NPERR_NO_ERROR) e = initialize(&browser);
  if (e != NPERR_NO_ERROR) {
    if (error) *error = "the module refused to start: " + std::to_string(e);
    return false;
  }
  return true;
}

bool Host::Open(const std::vector<std::pair<std::string, std::string>>& attributes, int width,
                int height, std::string* error) {
  // Open is refused until Load or LoadLinked has succeeded and the plug-in has provided NPP_New.
  if ((!module_ && !linked_) || !plugin_.newp) {
    if (error) *error = "no module loaded";
    return false;
  }
  RegisterWindowClass();
  window_ = CreateWindowExW(0, kWindowClass, u"nphost", WS_VISIBLE, 0, 0, width, height, 0, 0,
                            nullptr, nullptr);
  std::vector<char*> argn, argv;
  // argn and argv point into the attribute strings, which outlive the NPP_New call.
  for (auto& [n, v] : attributes) {
    argn.push_back(const_cast<char*>(n.c_str()));
    argv.push_back(const_cast<char*>(v.c_str()));
  }
  npp_ = NPP_t{};
  NPError e = plugin_.newp(const_cast<char*>(mime_.c_str()), &npp_, NP_EMBED,
                           static_cast<int16_t>(argn.size()), argn.data(), argv.data(), nullptr);
  if (e != NPERR_NO_ERROR) {
    if (error) *error = "NPP_New failed: " + std::to_string(e);
    DestroyWindow(window_);
    window_ = 0;
    return false;
  }
  instance_live_ = true;
  // The window handle is passed as the plug-in's window. The clip rectangle, in NPRect's top,
  // left, bottom, right order, covers the whole window.
  npwindow_ = NPWindow{reinterpret_cast<void*>(window_), 0, 0, static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height),
                       NPRect{0, 0, static_cast<uint16_t>(height), static_cast<uint16_t>(width)},
                       nullptr, NPWindowTypeWindow};
  plugin_.setwindow(&npp_, &npwindow_);
  scriptable_ = nullptr;
  // The host keeps the reference it gets here until Close releases it. On failure the page globals
  // are installed with a null object.
  if (plugin_.getvalue(&npp_, NPPVpluginScriptableNPObject, &scriptable_) != NPERR_NO_ERROR)
    scriptable_ = nullptr;
  InstallPageGlobals(impl_->duk, scriptable_);
  return true;
}

bool Host::Run(const std::string& script, std::string* error) {
  const std::string cesu = Utf8ToCesu8(script);
  duk_push_lstring(impl_->duk, cesu.data(), cesu.size());
  duk_push_string(impl_->duk, "page");
  // Both compiling and calling leave exactly one value on the stack, the result or the error,
  // which duk_pop removes. "page" is the name given to the script.
  bool ok = duk_pcompile(impl_->duk, 0) == 0 && duk_pcall(impl_->duk, 0) == DUK_EXEC_SUCCESS;
  if (!ok && error) *error = Cesu8ToUtf8(duk_safe_to_string(impl_->duk, -1));
  duk_pop(impl_->duk);
  return ok;
}

std::string Host::Eval(const std::string& expression) {
  std::string out;
  const std::string cesu = Utf8ToCesu8(expression);
  // An error text is prefixed with "error: ". Either way the value left on the stack is popped.
  if (duk_peval_lstring(impl_->duk, cesu.data(), cesu.size()) != 0)
    out = std::string("error: ") + duk_safe_to_string(impl_->duk, -1);
  else
    out = Cesu8ToUtf8(duk_safe_to_string(impl_->duk, -1));
  duk_pop(impl_->duk);
  return out;
}

bool Host::PumpFor(const std::function<bool()>& done, uint32_t ms) {
  if (!presenter_) return zrw32::test::PumpUntil(done, ms);
  // With a presenter the screen is brought up to date every 20 ms.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // With a presenter, pumping runs in slices of at most 20 ms with a screen update after each.
    // The loop ends when done() holds or the time is up, and answers done() then.
    const bool finished = zrw32::test::PumpUntil(done, std::min<uint32_t>(ms, 20));
    presenter_->Update();
    if (finished || std::chrono::steady_clock::now() >= end) return done();
  }
}

// The condition is never met, so this always pumps for the full time.
void Host::Pump(uint32_t ms) { PumpFor([] { return false; }, ms); }

bool Host::WaitForCalls(size_t count, uint32_t ms) {
  // Answers whether at least count page calls have been recorded within the time.
  return PumpFor([&] { return calls_.size() >= count; }, ms);
}

bool Host::ShowOnX11() {
  // The presenter is opened once and kept. The screen is brought up to date at once.
  if (!presenter_) presenter_ = zrw32::X11Presenter::Open();
  if (presenter_) presenter_->Update();
  return presenter_ != nullptr;
}

void Host::Resize(int width, int height) {
  if (!window_) return;
  MoveWindow(window_, 0, 0, width, height, TRUE);
  npwindow_.width = static_cast<uint32_t>(width);
  npwindow_.height = static_cast<uint32_t>(height);
  npwindow_.clipRect = NPRect{0, 0, static_cast<uint16_t>(height), static_cast<uint16_t>(width)};
  // The plug-in is told the new size only while its instance lives.
  if (instance_live_) plugin_.setwindow(&npp_, &npwindow_);
}

void Host::Close() {
  if (instance_live_) {
    // The page goes first: its references to the plug-in object are dropped.
    if (impl_->duk) {
      duk_push_global_object(impl_->duk);
      duk_del_prop_string(impl_->duk, -1, "plugin");
      duk_pop(impl_->duk);
      // Collects the page's unreachable values now, before the host releases its reference and the
      // instance is destroyed.
      duk_gc(impl_->duk, 0);
    }
    if (scriptable_) Funcs().releaseobject(scriptable_);
    scriptable_ = nullptr;
    plugin_.destroy(&npp_, nullptr);
    instance_live_ = false;
  }
  if (window_) DestroyWindow(window_);
  window_ = 0;
  if (presenter_) presenter_->Update();
  // Unregistering the class lets the next Open register it afresh.
  UnregisterClassW(kWindowClass, nullptr);
}

void Host::Shutdown() {
  Close();
  if (shutdown_) shutdown_();
  // Clearing the pointer makes NP_Shutdown run at most once, even when Shutdown is followed by
  // Unload.
  shutdown_ = nullptr;
}

void Host::Unload() {
  Shutdown();
  if (module_) {
    // The system libraries are pinned from the module's directory before the module is closed.
    PinSystemLibraries(module_dir_);
    dlclose(module_);
  }
  module_ = nullptr;
  linked_ = false;
  // The plug-in table is emptied, so Open is refused until the next load.
  plugin_ = NPPluginFuncs{};
}

std::vector<std::string> Host::violations() const {
  // The list is copied under the lock because other threads append to it.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->violations;
}

size_t Host::LiveMemBlocks() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->blocks.size();
}

size_t Host::LiveObjects() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // The host's own window object is not the plug-in's doing.
  return impl_->objects.size() - (impl_->window_object ? 1 : 0);
}

}  // namespace nphost

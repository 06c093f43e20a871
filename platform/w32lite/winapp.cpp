// The module application object and its load and unload calls.
#include "platform/w32lite/winapp.h"

#include <dlfcn.h>

CWinApp::CWinApp(const WCHAR*) {}
CWinApp::~CWinApp() = default;
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

namespace zrw32 {
HINSTANCE ModuleOf(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

ModuleAppRunner::ModuleAppRunner(CWinApp& app) : app_(app) {
  app_.m_hInstance = ModuleOf(&app);
  app_.InitInstance();
}

ModuleAppRunner::~ModuleAppRunner() { app_.ExitInstance(); }
}  // namespace zrw32

#pragma once
// The application object of a module: InitInstance once the module is loaded,
// ExitInstance when it unloads. Declare one per module with W32_MODULE_APP
// after the object's definition, in the same file.
#include "platform/w32lite/export.h"
#include "platform/w32lite/winuser.h"

class W32_API CWinApp {
 public:
  explicit CWinApp(const WCHAR* app_name = nullptr);
  virtual ~CWinApp();
  virtual BOOL InitInstance();
  virtual int ExitInstance();

  HINSTANCE m_hInstance = nullptr;
};

namespace zrw32 {
// Calls the application's InitInstance on construction and its ExitInstance on
// destruction; constructed after the application object, destroyed before it.
class W32_API ModuleAppRunner {
 public:
  explicit ModuleAppRunner(CWinApp& app);
  ~ModuleAppRunner();

 private:
  CWinApp& app_;
};
// The base address of the module holding `address` (its instance handle).
W32_API HINSTANCE ModuleOf(const void* address);
}  // namespace zrw32

#define W32_MODULE_APP(app) static zrw32::ModuleAppRunner w32_module_app_runner(app)

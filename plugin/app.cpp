// The module's application object and its version record.
#include "platform/gdiplus/gdiplus.h"
#include "platform/w32lite/version.h"
#include "platform/w32lite/winapp.h"
#include "plugin/panes/window_wnd.h"
#include "plugin/trace.h"

// Each newline-ended key=value line is one entry of the module's version record.
W32_VERSION_RECORD(
    "Translation=0409,1252\n"
    "MIMEType=application/npZROnvif-plugin\n"
    "FileDescription=npZROnvif DLL\n"
    "FileVersion=1, 0, 51, 8\n"
    "ProductVersion=1, 0, 1, 8\n"
    "InternalName=npZarvo\n"
    "OriginalFilename=npZROnvif.DLL\n"
    "ProductName=npZROnvif Dynamic Link Library\n");

namespace npzr {
bool ModuleInitialised();

class CnpZarvoApp : public CWinApp {
 public:
  CnpZarvoApp() : CWinApp(nullptr) { TraceMsg("CnpZarvoApp::CnpZarvoApp...\n"); }
  // GDI+ starts before the base initialisation and keeps its token for ExitInstance.
  BOOL InitInstance() override {
    Gdiplus::GdiplusStartup(&token_, &input_, nullptr);
    SetModuleInstance(m_hInstance);
    return CWinApp::InitInstance();
  }
  int ExitInstance() override {
    // Only traced: the shutdown below goes on either way.
    if (ModuleInitialised()) TraceMsg("need cleanup manual.\n");
    Gdiplus::GdiplusShutdown(token_);
    // Zeroed so that the token of a shut-down session is not kept.
    token_ = 0;
    return CWinApp::ExitInstance();
  }

 private:
  uintptr_t token_ = 0;
  Gdiplus::GdiplusStartupInput input_;
};

namespace {
// The module's single application object, constructed with the module's statics.
CnpZarvoApp theApp;
W32_MODULE_APP(theApp);
}  // namespace
}  // namespace npzr

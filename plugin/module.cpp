// The module's three exports and the NPP entries the browser calls.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/npapi/npfunctions.h"
#include "plugin/cplugin.h"
#include "plugin/npn.h"
#include "plugin/trace.h"

// C linkage and default visibility let the browser find the three NP_ functions by their plain
// names.
#define NP_EXPORT extern "C" __attribute__((visibility("default")))

namespace npzr {
namespace {
bool g_initialised = false;
// The one live plug-in, owned here: made in NPP_New, deleted in NPP_Destroy or NP_Shutdown, and
// both reset it to null so it is never deleted twice.
CPlugin* g_current = nullptr;

// No null check on pdata; every caller tests the result instead.
CPlugin* PluginOf(NPP instance) { return static_cast<CPlugin*>(instance->pdata); }

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[],
                NPSavedData*) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  // One instance at a time: the module has one controller.
  if (g_current) return NPERR_GENERIC_ERROR;
  auto* plugin = new (std::nothrow) CPlugin(instance);
  if (!plugin) return NPERR_OUT_OF_MEMORY_ERROR;
  instance->pdata = plugin;
  g_current = plugin;
  // Only the seventh parameter is checked, and only under the exact name "itype"; a null or
  // non-numeric value gives 0, e.g. "4" sets 4 and "x" sets 0.
  if (argc >= 7 && argn && argv && argn[6] && std::strcmp(argn[6], "itype") == 0)
    plugin->set_itype(argv[6] ? std::atoi(argv[6]) : 0);
  return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  // A mismatch is only traced; the current plug-in is still shut and deleted whatever pdata holds.
  if (instance->pdata != g_current)
    TraceMsg("NPP_Destroy::%p != %p.\n", static_cast<void*>(g_current), instance->pdata);
  if (g_current) {
    g_current->shut();
    delete g_current;
  }
  g_current = nullptr;
  instance->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = PluginOf(instance);
  if (!window || !plugin) return NPERR_GENERIC_ERROR;
  // Init runs once, on the first call carrying a native window; later calls such as resizes change
  // nothing here.
  if (!plugin->initialised() && window->window) plugin->init(window);
  return NPERR_NO_ERROR;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = PluginOf(instance);
  if (!plugin || !value) return NPERR_GENERIC_ERROR;
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = "NPRuntimeTest";
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = "NPRuntime test";
      return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject:
      *static_cast<NPObject**>(value) = plugin->GetScriptableObject();
      return NPERR_NO_ERROR;
    default: return NPERR_GENERIC_ERROR;
  }
}

NPError NPP_SetValue(NPP instance, NPNVariable, void*) {
  return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
  return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
  return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

// Streams are accepted with a large ready size and NPP_Write reports every byte as taken, so
// stream data is read and dropped.
int32_t NPP_WriteReady(NPP, NPStream*) { return 0x0FFFFFFF; }
int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
void NPP_Print(NPP, NPPrint*) {}
int16_t NPP_HandleEvent(NPP, void*) { return 0; }
void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

}  // namespace

bool ModuleInitialised() { return g_initialised; }

}  // namespace npzr

using namespace npzr;

NP_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
  // The table must reach past the setvalue slot, the last one written below; nothing after it is
  // touched.
  if (!funcs || funcs->size < offsetof(NPPluginFuncs, setvalue) + sizeof(void*))
    return NPERR_INVALID_FUNCTABLE_ERROR;
  funcs->newp = NPP_New;
  funcs->destroy = NPP_Destroy;
  funcs->setwindow = NPP_SetWindow;
  funcs->newstream = NPP_NewStream;
  funcs->destroystream = NPP_DestroyStream;
  funcs->asfile = NPP_StreamAsFile;
  funcs->writeready = NPP_WriteReady;
  funcs->write = NPP_Write;
  funcs->print = NPP_Print;
  funcs->event = NPP_HandleEvent;
  funcs->urlnotify = NPP_URLNotify;
  funcs->getvalue = NPP_GetValue;
  funcs->setvalue = NPP_SetValue;
  TraceMsg("NP_GetEntryPoints ok...\n");
  return NPERR_NO_ERROR;
}

NP_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser) {
  if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
  // The high byte is the major version; only the minor may differ.
  if ((browser->version >> 8) != NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if (browser->size < sizeof(NPNetscapeFuncs)) return NPERR_INVALID_FUNCTABLE_ERROR;
  NPNetscapeFuncs& copy = Browser();
  // Zeroing first leaves every entry outside the copied range null, so the NPN_ wrappers fall back
  // instead of calling it.
  copy = NPNetscapeFuncs{};
  copy.size = browser->size;
  copy.version = browser->version;
  // From geturl to setexception; the two Java entries stay null.
  std::memcpy(&copy.geturl, &browser->geturl,
              offsetof(NPNetscapeFuncs, pushpopupsenabledstate) -
                  offsetof(NPNetscapeFuncs, geturl));
  copy.getJavaEnv = nullptr;
  copy.getJavaPeer = nullptr;
  g_initialised = true;
  return NPERR_NO_ERROR;
}

NP_EXPORT NPError NP_Shutdown() {
  TraceMsg("NP_Shutdown...\n");
  // Clears an instance the browser never destroyed before shutting down.
  if (g_current) {
    g_current->shut();
    delete g_current;
    g_current = nullptr;
  }
  g_initialised = false;
  return NPERR_NO_ERROR;
}

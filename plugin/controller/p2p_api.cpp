#include "plugin/controller/p2p_api.h"

#include <dlfcn.h>

#include <atomic>

namespace npzr {
namespace {
std::atomic<const P2PApi*> g_api{nullptr};

// A call of the linked library beyond its table, by name: the plug-in holds
// no reference to it, so it loads beside a library that has only the table.
template <typename Fn>
Fn Optional(const char* name) {
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void*>(&P2PTandu_Init), &where) || !where.dli_fname) return nullptr;
  void* library = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return nullptr;
  Fn fn = reinterpret_cast<Fn>(dlsym(library, name));
  dlclose(library);  // still loaded: the plug-in needs it
  return fn;
}
}  // namespace

const P2PApi& LinkedP2PApi() {
  static const P2PApi linked{
      P2PTandu_Init,         P2PTandu_Cleanup,           P2PTandu_SetPortRange,
      P2PTandu_Create,       P2PTandu_Release,           P2PTandu_SetCallback,
      P2PTandu_Stop,         P2PTandu_LoginDevice,       P2PTandu_LogoutDevice,
      P2PTandu_GetDevInfo,   P2PTandu_StopDevice,        P2PTandu_Connect,
      P2PTandu_GetLocalPort, P2PTandu_Disconnect,        P2PTandu_CloseConnection,
      P2PTandu_StartPlay,    P2PTandu_StopPlay,          P2PTandu_AudioOn,
      P2PTandu_AudioOff,     P2PTandu_SetVolume,         P2PTandu_StartPlayback,
      P2PTandu_StopPlayback, P2PTandu_ControlPlayback,   P2PTandu_StartListenAlarm,
      P2PTandu_StopListenAlarm, P2PTandu_QueryRecord,    P2PTandu_QueryRecordStatus,
      P2PTandu_Decode,       P2PTandu_CloudLogin,        P2PTandu_CloudLogout,
      P2PTandu_GetList,      P2PTandu_GetSn,             P2PTandu_GetDevList,
      P2PTandu_GetCamList,   P2PTandu_SetDevList,        P2PTandu_SetCamList,
      P2PTandu_StartSearch,  P2PTandu_StopSearch,
      Optional<decltype(&P2PTandu_GetAudioState)>("P2PTandu_GetAudioState"),
  };
  return linked;
}

const P2PApi& P2P() {
  const P2PApi* api = g_api.load();
  return api ? *api : LinkedP2PApi();
}

void SetP2PApi(const P2PApi* api) { g_api = api; }
}  // namespace npzr

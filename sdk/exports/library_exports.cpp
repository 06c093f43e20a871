// Library start, stop and the application's callback.
#include "include/ZROnvif.h"
#include "sdk/client/library.h"
#include "sdk/client/p2p_device.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "sdk/exports/export_guard.h"
#include "sdk/runtime/app_callback.h"

#include <type_traits>

static_assert(std::is_same<ZRCliCallback, zr_app_callback_fn>::value,
              "the stored callback has the public form");

extern "C" {

ZRONVIF_API void ZRCliInit(void) {
  ExportGuardVoid([] { LibraryInit(); });
}

ZRONVIF_API void ZRCliUnInit(void) {
  ExportGuardVoid([] { LibraryUnInit(); });
}

ZRONVIF_API int ZRCliSetCallback(ZRCliCallback callback, void* user) {
  return ExportGuard(0, [&] {
    // The one copy the plays, the device layer, the cloud client and the
    // client manager read.
    zr_app_callback_set(callback, user);
    // Tunnel events of P2P devices; without a client manager (before
    // ZRCliInit) nothing is registered.
    if (clientmgr* manager = clientmgr_default()) clientmgr_set_callback(manager, p2p_state_callback, user);
    return 0;
  });
}

}  // extern "C"

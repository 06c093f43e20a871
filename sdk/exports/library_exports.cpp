// Library start, stop and the application's callback.
#include "cloud/cloud_client.h"
#include "include/ZROnvif.h"
#include "sdk/client/library.h"
#include "sdk/client/p2p_device.h"
#include "sdk/clientmgr/clientmgr.h"
#include "sdk/clientmgr/clientmgr_tunnel.h"
#include "sdk/device/dev_events.h"
#include "sdk/exports/export_guard.h"

extern "C" {

ZRONVIF_API void ZRCliInit(void) {
  ExportGuardVoid([] { LibraryInit(); });
}

ZRONVIF_API void ZRCliUnInit(void) {
  ExportGuardVoid([] { LibraryUnInit(); });
}

ZRONVIF_API int ZRCliSetCallback(ZRCliCallback callback, void* user) {
  return ExportGuard(0, [&] {
    // The plays' copy, the device layer's, the cloud client's and the client
    // manager's (for the play results, 0x30000).
    SetPlayCallback(callback, user);
    ONVIF_EASY_SetCallback(callback, user);
    cloud_client().SetCallback(callback, user);
    clientmgr_set_app_callback(callback, user);
    // Tunnel events of P2P devices; without a client manager (before
    // ZRCliInit) nothing is registered.
    if (clientmgr* manager = clientmgr_default()) clientmgr_set_callback(manager, p2p_state_callback, user);
    return 0;
  });
}

}  // extern "C"

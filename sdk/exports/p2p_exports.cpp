// P2P devices: a device opened by peer id through a tunnel, and its device
// commands (device information, binding to the cloud user).
#include "include/ZROnvif.h"
#include "sdk/client/p2p_device.h"
#include "sdk/exports/export_guard.h"
#include "sdk/runtime/library_life.h"

extern "C" {

ZRONVIF_API ZRHandle ZRCCreateDeviceP2P(const char* peer_id, const char* host, int port, const char* user,
                                        const char* password) {
  return ExportGuard(ZRHandle{0}, [&]() -> ZRHandle {
    const AdmittedCall call;  // as ZRCliCreateDevConnect
    return call.admitted() ? ONVIF_EASY_CreateDeviceP2P(peer_id, host, port, user, password) : 0;
  });
}

ZRONVIF_API int ZRCRealseDeviceP2P(ZRHandle tunnel) {
  return ExportGuard(0, [&] { return ONVIF_EASY_ReleaseDeviceP2P(tunnel); });
}

ZRONVIF_API int ZRCCloudStartBindUserDirect(ZRHandle tunnel, const char* device_name) {
  if (!tunnel) return ZR_ERR_NULL_HANDLE;
  return ExportGuard(-1, [&] { return ONVIF_EASY_StartBindUserDirect(tunnel, device_name); });
}

ZRONVIF_API void ZRCCloudStopBindUserDirect(ZRHandle tunnel) {
  ExportGuardVoid([&] { ONVIF_EASY_StopDeviceWorker(tunnel); });
}

ZRONVIF_API int ZRCStartGetDeviceInfo(ZRHandle tunnel) {
  return ExportGuard(-1, [&] { return ONVIF_EASY_StartGetDeviceInfo(tunnel); });
}

ZRONVIF_API int ZRCStopGetDeviceInfo(ZRHandle tunnel) {
  return ExportGuard(0, [&] { return ONVIF_EASY_StopDeviceWorker(tunnel); });
}

}  // extern "C"

// Device connections, stream parameters, discovery and PTZ: each checks its
// handle and forwards to the device layer.
#include "include/ZROnvif.h"
#include "sdk/device/device.h"
#include "sdk/exports/export_guard.h"
#include "sdk/onvif/discovery_search.h"
#include "sdk/runtime/library_life.h"

extern "C" {

// Gives 0 (no handle) when the library does not admit calls, when an exception escapes, or in a
// forked child; otherwise it returns the device layer's handle.
ZRONVIF_API ZRHandle ZRCliCreateDevConnect(const char* peer_id, const char* host, int port,
                                           const char* user, const char* password) {
  return ExportGuard<ZRHandle>(0, [&]() -> ZRHandle {
    // A device made while the library is not running would outlive its stop.
    const AdmittedCall call;
    return call.admitted() ? ONVIF_EASY_CreateDevConnect(peer_id, host, port, user, password) : 0;
  });
}

// A null handle is ignored, and nothing about the release, including a thrown exception, reaches
// the caller.
ZRONVIF_API void ZRCliReleaseDevConnect(ZRHandle device) {
  if (!device) return;
  ExportGuardVoid([&] { ONVIF_EASY_ReleaseDevConnect(device); });
}

ZRONVIF_API void ZRCliGetDevConfig(ZRHandle device) {
  if (!device) return;
  ExportGuardVoid([&] { ONVIF_EASY_GetDevConfig(device); });
}

// A null handle gives ZR_ERR_NULL_HANDLE, but an exception or a forked child gives -1.
ZRONVIF_API int ZRCliGetVideoSourceCount(ZRHandle device) {
  if (!device) return ZR_ERR_NULL_HANDLE;
  return ExportGuard(-1, [&] { return ONVIF_EASY_GetVideoSourceCount(device); });
}

// Here an exception or a forked child yields 0, the same value as a count of zero streams.
ZRONVIF_API int ZRCliGetVideoStreamCount(ZRHandle device, int source) {
  if (!device) return ZR_ERR_NULL_HANDLE;
  return ExportGuard(0, [&] { return ONVIF_EASY_GetVideoStreamCount(device, source); });
}

ZRONVIF_API int ZRCliGetStreamParams(ZRHandle device, int source, int stream,
                                     ZRCliStreamParams* params) {
  if (!device) return ZR_ERR_NULL_HANDLE;
  return ExportGuard(0, [&] { return ONVIF_EASY_GetStreamParams(device, source, stream, params); });
}

// Unlike device creation, this call takes no AdmittedCall and checks no handle; it returns 0 on an
// exception.
ZRONVIF_API ZRHandle ZRCliSearchDevice(ZRCliSearchCallback callback, void* user) {
  return ExportGuard<ZRHandle>(0, [&] { return ONVIF_EASY_SearchDevice(callback, user); });
}

// The two int arguments are unnamed and ignored; 0 covers a null handle, a failure and no PTZ
// support alike.
ZRONVIF_API int ZRCLiIsPTZSurpport(ZRHandle device, int, int) {
  if (!device) return 0;
  return ExportGuard(0, [&] { return ONVIF_EASY_IsPTZSupport(device); });
}

// A null handle gives ZR_ERR_NULL_HANDLE and an exception gives -1; otherwise it returns the
// device layer's result for this command and speed.
ZRONVIF_API int ZRCLiPTZCtrl(ZRHandle device, int channel, int stream, int command, int speed) {
  if (!device) return ZR_ERR_NULL_HANDLE;
  return ExportGuard(-1, [&] {
    return ONVIF_EASY_PTZCtrl(device, channel, stream, command, speed);
  });
}

}  // extern "C"

// Device connections, stream parameters, discovery and PTZ. Until the device
// layer is part of the library no device is ever live: every handle answers
// as an unknown one.
#include "include/ZROnvif.h"
#include "sdk/exports/export_guard.h"

extern "C" {

ZRONVIF_API ZRHandle ZRCliCreateDevConnect(const char*, const char*, int, const char*,
                                           const char*) {
  return 0;
}

ZRONVIF_API void ZRCliReleaseDevConnect(ZRHandle) {}

ZRONVIF_API void ZRCliGetDevConfig(ZRHandle) {}

ZRONVIF_API int ZRCliGetVideoSourceCount(ZRHandle device) {
  return device ? ZR_ERR_UNKNOWN_HANDLE : ZR_ERR_NULL_HANDLE;
}

ZRONVIF_API int ZRCliGetVideoStreamCount(ZRHandle device, int) {
  return device ? 0 : ZR_ERR_NULL_HANDLE;
}

ZRONVIF_API int ZRCliGetStreamParams(ZRHandle device, int, int, ZRCliStreamParams*) {
  return device ? 0 : ZR_ERR_NULL_HANDLE;
}

ZRONVIF_API ZRHandle ZRCliSearchDevice(ZRCliSearchCallback, void*) { return 0; }

ZRONVIF_API int ZRCLiIsPTZSurpport(ZRHandle, int, int) { return 0; }

ZRONVIF_API int ZRCLiPTZCtrl(ZRHandle device, int, int, int, int) {
  return device ? ZR_ERR_UNKNOWN_HANDLE : ZR_ERR_NULL_HANDLE;
}

}  // extern "C"

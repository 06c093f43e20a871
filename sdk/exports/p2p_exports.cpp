// P2P devices. Until the P2P service is part of the library no tunnel can be
// opened: creation fails and every handle answers as an unknown one.
#include "include/ZROnvif.h"

extern "C" {

ZRONVIF_API ZRHandle ZRCCreateDeviceP2P(const char*, const char*, int, const char*, const char*) {
  return 0;
}

ZRONVIF_API int ZRCRealseDeviceP2P(ZRHandle) { return 0; }

ZRONVIF_API int ZRCCloudStartBindUserDirect(ZRHandle tunnel, const char*) {
  return tunnel ? ZR_ERR_UNKNOWN_HANDLE : ZR_ERR_NULL_HANDLE;
}

ZRONVIF_API void ZRCCloudStopBindUserDirect(ZRHandle) {}

ZRONVIF_API int ZRCStartGetDeviceInfo(ZRHandle) { return ZR_ERR_UNKNOWN_HANDLE; }

ZRONVIF_API int ZRCStopGetDeviceInfo(ZRHandle) { return 0; }

}  // extern "C"

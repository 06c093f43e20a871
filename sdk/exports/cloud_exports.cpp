// Cloud account and list commands: each posts a command to the cloud client
// and returns; results arrive as events. Until the cloud client is part of
// the library the commands have nowhere to go and are dropped.
#include "include/ZROnvif.h"
#include "platform/win32/eventlog.h"
#include "sdk/runtime/trace.h"

extern "C" {

ZRONVIF_API void ZRCCloudLogin(const char*, const char*, const char*, const char*, const char*) {}
ZRONVIF_API void ZRCCloudWebLogin(const char*, const char*, const char*, const char*,
                                  const char*) {}
ZRONVIF_API void ZRCCloudWebLoginSp(const char*, const char*, const char*, const char*,
                                    const char*) {
  zr_trace("ONVIF_EASY_ZRWeblogin_Sp1");
}
ZRONVIF_API void ZRCCloudLoginOut(void) {}
ZRONVIF_API void ZRCCloudGetPicVcode(void) {}
ZRONVIF_API void ZRCCloudVcodeCheck(const char*) {}
ZRONVIF_API void ZRCCloudGetRegverifyType(int) {}
ZRONVIF_API void ZRCCloudUserCheck(const char*) {}
ZRONVIF_API void ZRCCloudUserRegist(const char*, const char*, const char*, const char*,
                                    const char*, const char*) {}
ZRONVIF_API void ZRCCloudUserResetPassByEmail(const char*, const char*) {}
ZRONVIF_API void ZRCCloudUserModifyPass(const char*, const char*, const char*) {}
ZRONVIF_API void ZRCSearchLocalDevice_P2P_ONVIF(void) {}
ZRONVIF_API void ZRCCloudBindUserBroadcast(const char*, const char*, const char*, const char*) {}
ZRONVIF_API void ZRCGetDeviceAccoutWithSession(const char*, const char*) {}
ZRONVIF_API void ZRCCloudUpdateDeviceList(const char*) {}
ZRONVIF_API void ZRCCloudUpdateCamList(const char*) {}
ZRONVIF_API void ZRCCloudSyncSp(void) {}
ZRONVIF_API void ZRCCloudGetDeviceListSp(void) {}
ZRONVIF_API void ZRCCloudGetCamListSp(void) {}

}  // extern "C"

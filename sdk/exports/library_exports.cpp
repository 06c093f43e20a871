// Library start, stop and the application's callback.
#include "include/ZROnvif.h"
#include "sdk/client/library.h"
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
    // The plays' copy; the device layer, the cloud client and the client
    // manager take theirs here as they join the library.
    SetPlayCallback(callback, user);
    return 0;
  });
}

}  // extern "C"

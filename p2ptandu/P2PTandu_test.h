#pragma once
// Test hooks of the P2P client library: what no peer can show, and the P2P
// layer's settings that tests shorten. Not for production use.
#include "p2ptandu/P2PTandu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Divides every interval and wait of the P2P service and of the connection
// monitor by `scale` (1: real time). Set it before P2PTandu_Init.
P2PTANDU_API void P2PTanduTest_SetTimeScale(double scale);
// The host's own IPv4 address list the P2P service reports (comma separated;
// null: the real interfaces).
P2PTANDU_API void P2PTanduTest_SetLocalAddresses(const char* list);
// Logins of the key on the handle not yet undone by LogoutDevice.
P2PTANDU_API int P2PTanduTest_LoginCount(int handle, const char* key);
// While held (non-zero), a play's sound device waits to open, as a device
// slow to open does; HeldAudioOpens counts the opens waiting.
P2PTANDU_API void P2PTanduTest_HoldAudioOpen(int hold);
P2PTANDU_API int P2PTanduTest_HeldAudioOpens(void);
// How many of a live play's two loops (drawing, audio) still run; -1 when
// the handle has no live play of that key and channel.
P2PTANDU_API int P2PTanduTest_PlayLoopsRunning(int handle, const char* key, int channel);

#ifdef __cplusplus
}
#endif

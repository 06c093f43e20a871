// The library's test hooks.
#include "cloud/p2p/p2p_test.h"
#include "p2ptandu/P2PTandu_test.h"
#include "p2ptandu/library_state.h"
#include "platform/dsound/dsound.h"

using namespace p2ptandu;

// Applies one scale to both the p2p layer's timers and the connection table's, so the two stay
// consistent in tests.
void P2PTanduTest_SetTimeScale(double scale) {
  p2p::test::SetTimeScale(scale);
  Lib().connections.SetTimeScale(scale);
}

void P2PTanduTest_SetLocalAddresses(const char* list) { p2p::test::SetLocalAddresses(list); }

int P2PTanduTest_LoginCount(int handle, const char* key) {
  DeviceLogin login;
  // Answers the login's count, or 0 when Login fails for that handle and key.
  return Lib().devices.Login({handle, Text(key, P2PTANDU_KEY_MAX)}, &login) ? login.count : 0;
}

void P2PTanduTest_HoldAudioOpen(int hold) { zrdsound::test::HoldBufferCreation(hold != 0); }

int P2PTanduTest_HeldAudioOpens(void) { return zrdsound::test::HeldBufferCreations(); }

int P2PTanduTest_PlayLoopsRunning(int handle, const char* key, int channel) {
  auto play = Lib().plays.FindLive(Plays::Key{handle, Text(key, P2PTANDU_KEY_MAX), channel});
  // Answers -1 when there is no live play, which tells it apart from a play whose loops have both
  // ended (0).
  return play ? play->LoopsRunning() : -1;
}

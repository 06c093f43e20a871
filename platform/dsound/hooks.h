#pragma once
// The test hooks' shared state, as the objects consult it.
#include "platform/dsound/dsound.h"

namespace zrdsound {

// DS_OK, or the failure a test queued for this kind of call (taken once).
HRESULT TakeFailure(test::Call call);
// Whether a test asked for the next Lock to come back in two regions (taken once).
bool TakeSplitLock();
void CountRestore();
// Returns once no test holds buffer creation.
void WaitWhileCreationHeld();

}  // namespace zrdsound

#pragma once
// The render debug object shared by the manager, displays, shaders and texts.
#include "sdk/runtime/debug.h"

// The object set up by CreateD3DManager, or the silent one before that.
IDebug* RenderDebug();
// Called by CreateD3DManager under the process-wide lock: makes the event-log
// object once; when that fails the silent one serves and the next call retries.
void SetUpRenderDebug();

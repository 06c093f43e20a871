#pragma once
// Library start and stop, and the application's callback as the plays use it.
#include "include/ZROnvif.h"

// Starts the layers once; nothing when already started or when COM cannot be
// initialised for the calling thread.
void LibraryInit();
// Stops the layers in reverse order; nothing unless started.
void LibraryUnInit();
bool LibraryInitialised();

// The callback and user context last given to ZRCliSetCallback, read and
// written as a pair.
void SetPlayCallback(ZRCliCallback callback, void* user);
void GetPlayCallback(ZRCliCallback* callback, void** user);

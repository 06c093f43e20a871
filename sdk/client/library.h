#pragma once
// What the library's start and end do, layer by layer; when they may run is
// the library's life (sdk/runtime/library_life.h).
#include "include/ZROnvif.h"

// Starts the layers once; nothing when already started or when COM cannot be
// initialised for the calling thread.
void LibraryInit();
// Stops the layers in reverse order; nothing unless started.
void LibraryUnInit();

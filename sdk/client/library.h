#pragma once
// Library start and stop.
#include "include/ZROnvif.h"

// Starts the layers once; nothing when already started or when COM cannot be
// initialised for the calling thread.
void LibraryInit();
// Stops the layers in reverse order; nothing unless started.
void LibraryUnInit();
bool LibraryInitialised();

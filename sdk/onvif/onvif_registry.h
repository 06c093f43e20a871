#pragma once
// The registry table itself, for the layer's start and stop.
#include "sdk/runtime/hashtab.h"

// The registry, created on first use (null only when memory is short).
hashtab* onvif_registry_get();
// Frees the registry (its contexts must have been destroyed).
void onvif_registry_free();

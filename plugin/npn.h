#pragma once
// The module's copy of the browser's functions (filled by NP_Initialize) and
// the calls the plug-in makes through it. Browser thread only.
#include "platform/npapi/npfunctions.h"

namespace npzr {
NPNetscapeFuncs& Browser();
}  // namespace npzr

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* obj);
void NPN_ReleaseObject(NPObject* obj);
bool NPN_GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result);
bool NPN_InvokeDefault(NPP npp, NPObject* obj, const NPVariant* args, uint32_t count,
                       NPVariant* result);
void NPN_ReleaseVariantValue(NPVariant* variant);
void* NPN_MemAlloc(uint32_t size);

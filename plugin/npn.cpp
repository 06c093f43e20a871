// Browser calls through the module's copy; a missing entry fails softly.
#include "plugin/npn.h"

namespace npzr {
// Zero-initialised on first use, so until NP_Initialize fills it every entry is null and each
// wrapper below returns its fallback.
NPNetscapeFuncs& Browser() {
  static NPNetscapeFuncs funcs{};
  return funcs;
}
}  // namespace npzr

using npzr::Browser;

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  return Browser().getstringidentifier ? Browser().getstringidentifier(name) : nullptr;
}

NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
  return Browser().getvalue ? Browser().getvalue(instance, variable, value) : NPERR_GENERIC_ERROR;
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
  return Browser().createobject ? Browser().createobject(npp, aClass) : nullptr;
}

NPObject* NPN_RetainObject(NPObject* obj) {
  // Without the browser's entry or with a null object, the pointer comes back unchanged and
  // unretained.
  return Browser().retainobject && obj ? Browser().retainobject(obj) : obj;
}

void NPN_ReleaseObject(NPObject* obj) {
  if (Browser().releaseobject && obj) Browser().releaseobject(obj);
}

bool NPN_GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result) {
  // False both when the entry is missing and when obj is null; result is not written then.
  return Browser().getproperty && obj ? Browser().getproperty(npp, obj, name, result) : false;
}

bool NPN_InvokeDefault(NPP npp, NPObject* obj, const NPVariant* args, uint32_t count,
                       NPVariant* result) {
  return Browser().invokeDefault && obj ? Browser().invokeDefault(npp, obj, args, count, result)
                                        : false;
}

void NPN_ReleaseVariantValue(NPVariant* variant) {
  if (Browser().releasevariantvalue && variant) Browser().releasevariantvalue(variant);
}

// Null when the browser gave no allocator, so callers must check the result as for a failed
// allocation.
void* NPN_MemAlloc(uint32_t size) { return Browser().memalloc ? Browser().memalloc(size) : nullptr; }

// The scriptable object's class entries and its object operations.
#include "plugin/scriptable.h"

#include <cstring>
#include <new>

#include "plugin/npn.h"
#include "plugin/script_methods.h"
#include "plugin/trace.h"

namespace npzr {
namespace {

// The cast is valid because Allocate only ever creates ScriptablePluginObject, which derives from
// the base and so from NPObject.
ScriptablePluginObjectBase* Self(NPObject* o) { return static_cast<ScriptablePluginObjectBase*>(o); }

// nothrow makes an allocation failure return null instead of throwing.
NPObject* Allocate(NPP npp, NPClass*) { return new (std::nothrow) ScriptablePluginObject(npp); }
// Goes through the virtual destructor, so the derived object is destroyed completely.
void Deallocate(NPObject* o) { delete Self(o); }
void InvalidateEntry(NPObject* o) { Self(o)->Invalidate(); }
bool HasMethodEntry(NPObject* o, NPIdentifier n) { return Self(o)->HasMethod(n); }
bool InvokeEntry(NPObject* o, NPIdentifier n, const NPVariant* a, uint32_t c, NPVariant* r) {
  return Self(o)->Invoke(n, a, c, r);
}
bool InvokeDefaultEntry(NPObject* o, const NPVariant* a, uint32_t c, NPVariant* r) {
  return Self(o)->InvokeDefault(a, c, r);
}
bool HasPropertyEntry(NPObject* o, NPIdentifier n) { return Self(o)->HasProperty(n); }
bool GetPropertyEntry(NPObject* o, NPIdentifier n, NPVariant* r) {
  return Self(o)->GetProperty(n, r);
}
bool SetPropertyEntry(NPObject* o, NPIdentifier n, const NPVariant* v) {
  return Self(o)->SetProperty(n, v);
}
bool RemovePropertyEntry(NPObject* o, NPIdentifier n) { return Self(o)->RemoveProperty(n); }
bool EnumerateEntry(NPObject* o, NPIdentifier** v, uint32_t* c) {
  return Self(o)->Enumerate(v, c);
}
bool ConstructEntry(NPObject* o, const NPVariant* a, uint32_t c, NPVariant* r) {
  return Self(o)->Construct(a, c, r);
}

// The entries follow the field order of NPClass: version, allocate, deallocate, invalidate, then
// one entry per object operation.
NPClass g_class = {NP_CLASS_STRUCT_VERSION, Allocate,           Deallocate,
                   InvalidateEntry,         HasMethodEntry,     InvokeEntry,
                   InvokeDefaultEntry,      HasPropertyEntry,   GetPropertyEntry,
                   SetPropertyEntry,        RemovePropertyEntry, EnumerateEntry,
                   ConstructEntry};
}  // namespace

NPClass* ScriptablePluginClass() { return &g_class; }

// Every write is accepted and nothing is stored.
bool ScriptablePluginObjectBase::SetProperty(NPIdentifier, const NPVariant*) {
  TraceMsg("bar set\n");
  return true;
}

bool ScriptablePluginObject::HasMethod(NPIdentifier name) {
  const ScriptMethod* m = ScriptMethodFor(name);
  // Every table row except kRegistered counts as a method, so kPageFunction names are both methods
  // and properties.
  return m && m->result != ScriptResult::kRegistered;
}

bool ScriptablePluginObject::HasProperty(NPIdentifier name) {
  const ScriptMethod* m = ScriptMethodFor(name);
  return m && m->result == ScriptResult::kPageFunction;
}

bool ScriptablePluginObject::GetProperty(NPIdentifier, NPVariant* result) {
  // Every property reads as void, whatever its name.
  if (result) VOID_TO_NPVARIANT(*result);
  return true;
}

bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant* result) {
  TraceMsg("ScriptablePluginObject default method called!\n");
  static const char kText[] = "default method return val";
  if (!result) return false;
  // The text is allocated with NPN_MemAlloc, because a string result given to the browser is its
  // to free. The length passed leaves out the terminator.
  auto* buf = static_cast<char*>(NPN_MemAlloc(sizeof kText));
  if (!buf) return false;
  std::memcpy(buf, kText, sizeof kText);
  STRINGN_TO_NPVARIANT(buf, sizeof kText - 1, *result);
  return true;
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t count,
                                    NPVariant* result) {
  // An unknown name gives a null row, and InvokeMethod then answers false.
  return InvokeMethod(ScriptMethodFor(name), args, count, result);
}

}  // namespace npzr

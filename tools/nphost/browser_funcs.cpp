// The browser functions the plug-in calls: memory, identifiers, objects,
// variants and values, each refused (and recorded) off the browser thread.
#include <cstdlib>
#include <cstring>

#include "tools/nphost/host_impl.h"

namespace nphost {
namespace {
// The one current host, set by the Host constructor and cleared by its destructor. Every browser
// function reaches it only through CurrentHost.
Host::Impl* g_impl = nullptr;

// Fails when there is no host. Off the browser thread, OnBrowserThread records the call name as a
// violation and this answers false.
bool Check(const char* call) {
  Host::Impl* h = CurrentHost();
  return h && h->OnBrowserThread(call);
}

void* MemAlloc(uint32_t size) {
  if (!Check("NPN_MemAlloc")) return nullptr;
  // A zero size is rounded up to 1 byte, so every successful call gives a distinct non-null block
  // that can be tracked.
  void* p = std::malloc(size ? size : 1);
  if (p) {
    std::lock_guard<std::mutex> lock(CurrentHost()->mu);
    // The blocks set lets MemFree tell the host's blocks apart from others and lets LiveMemBlocks
    // count leaks.
    CurrentHost()->blocks.insert(p);
  }
  return p;
}

void MemFree(void* p) {
  if (!p || !Check("NPN_MemFree")) return;
  {
    std::lock_guard<std::mutex> lock(CurrentHost()->mu);
    // A pointer the host did not hand out is recorded and not freed. The erase happens under the
    // lock and the free after it.
    if (!CurrentHost()->blocks.erase(p)) {
      CurrentHost()->violations.push_back("NPN_MemFree of a block the host did not give");
      return;
    }
  }
  std::free(p);
}

// Nothing is freed, so the answer is always 0 bytes.
uint32_t MemFlush(uint32_t) { return 0; }

NPIdentifier GetStringIdentifier(const NPUTF8* name) {
  if (!name || !Check("NPN_GetStringIdentifier")) return nullptr;
  std::lock_guard<std::mutex> lock(CurrentHost()->mu);
  // Interns the name. The identifier is the address of the string this slot owns, so the same name
  // always gives the same pointer.
  auto& slot = CurrentHost()->string_ids[name];
  if (!slot) slot = std::make_unique<std::string>(name);
  return slot.get();
}

void GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
  // Null names or ids leave ids untouched. A null entry in names gives a null identifier.
  for (int32_t i = 0; names && ids && i < count; ++i) ids[i] = GetStringIdentifier(names[i]);
}

// Integer identifiers are odd values; string identifiers are addresses.
NPIdentifier GetIntIdentifier(int32_t v) {
  // For example 5 becomes 11, and IntFromIdentifier shifts 11 back to 5. Heap string addresses are
  // aligned, so their low bit is clear.
  return reinterpret_cast<NPIdentifier>((static_cast<intptr_t>(v) << 1) | 1);
}

bool IdentifierIsString(NPIdentifier id) { return id && !(reinterpret_cast<intptr_t>(id) & 1); }

NPUTF8* UTF8FromIdentifier(NPIdentifier id) {
  if (!IdentifierIsString(id)) return nullptr;
  const std::string& s = *static_cast<std::string*>(id);
  // The copy is a MemAlloc block, terminator included, so the plug-in frees it with NPN_MemFree.
  // The result is null off the browser thread.
  auto* out = static_cast<NPUTF8*>(MemAlloc(static_cast<uint32_t>(s.size() + 1)));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

int32_t IntFromIdentifier(NPIdentifier id) {
  // The arithmetic shift restores negatives: -3 is stored as -5, and -5 >> 1 gives -3. String
  // identifiers answer 0.
  return IdentifierIsString(id) ? 0 : static_cast<int32_t>(reinterpret_cast<intptr_t>(id) >> 1);
}

NPObject* CreateObject(NPP npp, NPClass* cls) {
  if (!cls || !Check("NPN_CreateObject")) return nullptr;
  // The class's allocate hook is used when present, otherwise a bare malloc. Either way the host
  // sets the class and a count of 1 itself.
  NPObject* o = cls->allocate ? cls->allocate(npp, cls)
                              : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (!o) return nullptr;
  o->_class = cls;
  o->referenceCount = 1;
  std::lock_guard<std::mutex> lock(CurrentHost()->mu);
  CurrentHost()->objects.insert(o);
  return o;
}

NPObject* RetainObject(NPObject* o) {
  // Off the browser thread the object comes back without being counted.
  if (!o || !Check("NPN_RetainObject")) return o;
  ++o->referenceCount;
  return o;
}

void ReleaseObject(NPObject* o) {
  if (!o || !Check("NPN_ReleaseObject")) return;
  {
    std::lock_guard<std::mutex> lock(CurrentHost()->mu);
    // Releasing an object not in the live set is recorded and changes nothing.
    if (!CurrentHost()->objects.count(o)) {
      CurrentHost()->violations.push_back("NPN_ReleaseObject of an object not alive");
      return;
    }
    if (--o->referenceCount != 0) return;
    CurrentHost()->objects.erase(o);
  }
  // Deallocation happens after the lock is dropped. The deallocate hook is used if present, else
  // free, to match CreateObject's malloc.
  if (o->_class->deallocate)
    o->_class->deallocate(o);
  else
    std::free(o);
}

void ReleaseVariantValue(NPVariant* v) {
  if (!v || !Check("NPN_ReleaseVariantValue")) return;
  // The string's characters go through MemFree, so text not from MemAlloc is recorded rather than
  // freed.
  if (v->type == NPVariantType_String && v->value.stringValue.UTF8Characters)
    MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  if (v->type == NPVariantType_Object) ReleaseObject(v->value.objectValue);
  // The variant is set to void, so releasing it again does nothing.
  VOID_TO_NPVARIANT(*v);
}

bool Invoke(NPP, NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t count,
            NPVariant* result) {
  // Each object call forwards to the class's hook. It answers false for a null object, a call off
  // the browser thread or a missing hook.
  if (!o || !Check("NPN_Invoke") || !o->_class->invoke) return false;
  return o->_class->invoke(o, name, args, count, result);
}

bool InvokeDefault(NPP, NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result) {
  if (!o || !Check("NPN_InvokeDefault") || !o->_class->invokeDefault) return false;
  return o->_class->invokeDefault(o, args, count, result);
}

bool GetProperty(NPP, NPObject* o, NPIdentifier name, NPVariant* result) {
  if (!o || !Check("NPN_GetProperty") || !o->_class->getProperty) return false;
  return o->_class->getProperty(o, name, result);
}

bool SetProperty(NPP, NPObject* o, NPIdentifier name, const NPVariant* value) {
  if (!o || !Check("NPN_SetProperty") || !o->_class->setProperty) return false;
  return o->_class->setProperty(o, name, value);
}

bool RemoveProperty(NPP, NPObject* o, NPIdentifier name) {
  if (!o || !Check("NPN_RemoveProperty") || !o->_class->removeProperty) return false;
  return o->_class->removeProperty(o, name);
}

bool HasProperty(NPP, NPObject* o, NPIdentifier name) {
  if (!o || !Check("NPN_HasProperty") || !o->_class->hasProperty) return false;
  return o->_class->hasProperty(o, name);
}

bool HasMethod(NPP, NPObject* o, NPIdentifier name) {
  if (!o || !Check("NPN_HasMethod") || !o->_class->hasMethod) return false;
  return o->_class->hasMethod(o, name);
}

void SetException(NPObject*, const NPUTF8* message) {
  if (!Check("NPN_SetException")) return;
  std::lock_guard<std::mutex> lock(CurrentHost()->mu);
  // The exception is kept with the violations, prefixed "exception: ". A null message gives an
  // empty text.
  CurrentHost()->violations.push_back(std::string("exception: ") + (message ? message : ""));
}

NPError GetValue(NPP npp, NPNVariable variable, void* value) {
  if (!Check("NPN_GetValue") || !value) return NPERR_GENERIC_ERROR;
  if (variable == NPNVWindowNPObject) {
    NPObject* w = CurrentHost()->window_object;
    *static_cast<NPObject**>(value) = w ? RetainObject(w) : nullptr;
    return w ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
  }
  if (variable == NPNVjavascriptEnabledBool) {
    *static_cast<NPBool*>(value) = 1;
    return NPERR_NO_ERROR;
  }
  return NPERR_GENERIC_ERROR;
}

const char* UserAgent(NPP) { return "nphost/1.0"; }
}  // namespace

Host::Impl* CurrentHost() { return g_impl; }
void SetCurrentHost(Host::Impl* impl) { g_impl = impl; }

// browser_thread is the thread that constructed the Host.
bool Host::Impl::OnBrowserThread(const char* call) {
  if (std::this_thread::get_id() == browser_thread) return true;
  std::lock_guard<std::mutex> lock(mu);
  violations.push_back(std::string(call) + " from another thread");
  return false;
}

NPNetscapeFuncs Host::BrowserFuncs() {
  // Built fresh on each call, so a test can change its copy freely. Entries not set below stay
  // null.
  NPNetscapeFuncs f{};
  f.size = sizeof(NPNetscapeFuncs);
  // The major version goes in the high byte and the minor version in the low byte.
  f.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  f.uagent = UserAgent;
  f.memalloc = MemAlloc;
  f.memfree = MemFree;
  f.memflush = MemFlush;
  f.getvalue = GetValue;
  f.getstringidentifier = GetStringIdentifier;
  f.getstringidentifiers = GetStringIdentifiers;
  f.getintidentifier = GetIntIdentifier;
  f.identifierisstring = IdentifierIsString;
  f.utf8fromidentifier = UTF8FromIdentifier;
  f.intfromidentifier = IntFromIdentifier;
  f.createobject = CreateObject;
  f.retainobject = RetainObject;
  f.releaseobject = ReleaseObject;
  f.invoke = Invoke;
  f.invokeDefault = InvokeDefault;
  f.getproperty = GetProperty;
  f.setproperty = SetProperty;
  f.removeproperty = RemoveProperty;
  f.hasproperty = HasProperty;
  f.hasmethod = HasMethod;
  f.releasevariantvalue = ReleaseVariantValue;
  f.setexception = SetException;
  return f;
}

}  // namespace nphost

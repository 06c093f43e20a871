// The page: Duktape values and NPAPI variants, the page's window object and
// functions as the plug-in sees them, and the plug-in object and host
// functions as the page sees them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/w32lite/test_api.h"
#include "tools/nphost/host_impl.h"

namespace nphost {
namespace {

// Built once on first use from Host::BrowserFuncs and returned by reference. Every call this file
// makes to memalloc, createobject, identifiers or releasevariantvalue goes through this one copy.
NPNetscapeFuncs& Funcs() {
  static NPNetscapeFuncs f = Host::BrowserFuncs();
  return f;
}

// The cast assumes a string identifier points at a std::string. An int identifier gives an empty
// name, which then looks up the global named "".
std::string IdName(NPIdentifier id) {
  return Funcs().identifierisstring(id) ? *static_cast<std::string*>(id) : std::string();
}

// A page function handed to the plug-in: kept in the global stash under `key`.
struct FunctionObject : NPObject {
  // Name of the property in Duktape's global stash that holds the page function, which keeps the
  // function reachable for as long as this object lives. It is unique per host because it comes
  // from next_function.
  std::string key;
  // The page global's name. It goes into the recorded PageCall and into the violation text when
  // the function throws.
  std::string name;
};

// With nothrow, a failed allocation returns null, and WindowGetProperty checks for that after
// createobject.
NPObject* AllocateFunction(NPP, NPClass*) { return new (std::nothrow) FunctionObject(); }

void DeallocateFunction(NPObject* o) {
  auto* f = static_cast<FunctionObject*>(o);
  // Deletes the stash entry so Duktape can collect the function. This is skipped when there is no
  // host or engine any more; the object is freed either way.
  if (Host::Impl* h = CurrentHost(); h && h->duk) {
    duk_push_global_stash(h->duk);
    duk_del_prop_string(h->duk, -1, f->key.c_str());
    duk_pop(h->duk);
  }
  delete f;
}

// Called as the class's invokeDefault, that is, when the plug-in calls the function itself. First
// it appends a PageCall with copies of the arguments to the host's call list, then it calls the
// stashed function with the arguments converted to Duktape values. On success the return value
// becomes a variant, with strings placed in NPN_MemAlloc blocks. On a script error the message is
// filed as a violation and false is returned.
bool InvokeFunction(NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result) {
  Host::Impl* h = CurrentHost();
  auto* f = static_cast<FunctionObject*>(o);
  if (!h || !h->duk) return false;
  PageCall call;
  call.function = f->name;
  for (uint32_t i = 0; i < count; ++i) call.args.push_back(RecordOf(args[i]));
  const_cast<std::vector<PageCall>&>(h->host->calls()).push_back(std::move(call));
  duk_context* ctx = h->duk;
  // Stack after these pushes: stash, function, arguments. duk_pcall replaces the function and its
  // arguments with one result or error value, so duk_pop_2 removes that value and the stash.
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, f->key.c_str());
  for (uint32_t i = 0; i < count; ++i) PushVariant(ctx, args[i]);
  const bool ok = duk_pcall(ctx, static_cast<duk_idx_t>(count)) == DUK_EXEC_SUCCESS;
  if (ok) {
    if (result) ToVariant(ctx, -1, result);
  } else {
    // violations is one of the books guarded by mu.
    std::lock_guard<std::mutex> lock(h->mu);
    h->violations.push_back("page error in " + f->name + ": " + duk_safe_to_string(ctx, -1));
  }
  duk_pop_2(ctx);
  return ok;
}

// Installed as the class's invoke slot. Calling a method by name on a page function always fails;
// only a direct call through invokeDefault works.
bool InvokeFunctionNamed(NPObject*, NPIdentifier, const NPVariant*, uint32_t, NPVariant*) {
  return false;
}

// Slot order is version, allocate, deallocate, invalidate, hasMethod, invoke, invokeDefault, and
// so on. InvokeFunction therefore sits in invokeDefault, and the property slots are left empty.
NPClass g_function_class = {NP_CLASS_STRUCT_VERSION, AllocateFunction, DeallocateFunction,
                            nullptr, nullptr, InvokeFunctionNamed, InvokeFunction,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The page's window: its properties are the page's globals.
bool WindowHasProperty(NPObject*, NPIdentifier name) {
  Host::Impl* h = CurrentHost();
  if (!h || !h->duk) return false;
  // Pushes the global's value (undefined when it does not exist) and reports whether it exists.
  // The pop below keeps the stack balanced.
  const bool has = duk_get_global_string(h->duk, IdName(name).c_str());
  duk_pop(h->duk);
  return has;
}

// A function global is wrapped in a new FunctionObject and copied into the stash under a fresh
// key. For example, the first function handed out is stored as "fn1" and the next as "fn2", even
// when both are the same global. Any other value goes through ToVariant.
bool WindowGetProperty(NPObject*, NPIdentifier name, NPVariant* result) {
  Host::Impl* h = CurrentHost();
  if (!h || !h->duk || !result) return false;
  const std::string n = IdName(name);
  duk_get_global_string(h->duk, n.c_str());
  if (duk_is_function(h->duk, -1)) {
    NPObject* o = Funcs().createobject(nullptr, &g_function_class);
    auto* f = static_cast<FunctionObject*>(o);
    if (!f) {
      duk_pop(h->duk);
      return false;
    }
    f->name = n;
    f->key = "fn" + std::to_string(h->next_function++);
    duk_push_global_stash(h->duk);
    // The stack is [function, stash], so index -2 is the function. After duk_dup it sits on top
    // and is stored into the stash, which is now at -2.
    duk_dup(h->duk, -2);
    duk_put_prop_string(h->duk, -2, f->key.c_str());
    duk_pop(h->duk);
    OBJECT_TO_NPVARIANT(o, *result);
  } else {
    ToVariant(h->duk, -1, result);
  }
  // Pops the global pushed by duk_get_global_string, in both branches.
  duk_pop(h->duk);
  return true;
}

// Only hasProperty and getProperty are filled in. The plug-in can read the page's globals but
// cannot set, remove or enumerate them, or call the window as a method owner.
NPClass g_window_class = {NP_CLASS_STRUCT_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, WindowHasProperty, WindowGetProperty, nullptr, nullptr,
                          nullptr, nullptr};

// Hidden symbols carry the NPObject pointer and the method name on Duktape objects without showing
// up as ordinary properties to the page.
constexpr const char* kObjectKey = DUK_HIDDEN_SYMBOL("npobject");
constexpr const char* kNameKey = DUK_HIDDEN_SYMBOL("name");

// Returns the pointer that PushPluginObject or PluginGet stored. Non-objects give null, and so do
// objects without the symbol, because duk_get_pointer returns null for a value that is not a
// pointer.
NPObject* ObjectOf(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  duk_get_prop_string(ctx, idx, kObjectKey);
  auto* o = static_cast<NPObject*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return o;
}

// plugin.Name(...): the plug-in's Invoke; false from it is a script error.
// Duktape raises errors with longjmp, so the call runs in a function of its own
// whose C++ objects are gone before the error is raised.
bool InvokePluginMethod(duk_context* ctx, char* name_out, size_t name_size) {
  // All of the call's arguments sit at stack indices 0 to n-1.
  const duk_idx_t n = duk_get_top(ctx);
  // The current function is the one PluginGet built, and it carries the object pointer and the
  // method name.
  duk_push_current_function(ctx);
  NPObject* o = ObjectOf(ctx, -1);
  duk_get_prop_string(ctx, -1, kNameKey);
  const std::string name = duk_get_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
  duk_pop_2(ctx);
  // The name is copied to the caller's buffer so it is still there for the error message after
  // this function's locals are gone. It is cut to name_size - 1 bytes.
  std::snprintf(name_out, name_size, "%s", name.c_str());
  std::vector<NPVariant> args(static_cast<size_t>(n));
  for (duk_idx_t i = 0; i < n; ++i) ToVariant(ctx, i, &args[i]);
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  const bool ok = o && o->_class->invoke &&
                  o->_class->invoke(o, Funcs().getstringidentifier(name.c_str()), args.data(),
                                    static_cast<uint32_t>(n), &result);
  // The converted arguments, including their MemAlloc strings and retained objects, are released
  // whether or not invoke succeeded.
  for (NPVariant& a : args) Funcs().releasevariantvalue(&a);
  if (!ok) return false;
  // The result becomes the JavaScript return value. The variant is released once Duktape holds its
  // own value.
  PushVariant(ctx, result);
  Funcs().releasevariantvalue(&result);
  return true;
}

// duk_error longjmps without unwinding C++ frames. InvokePluginMethod has already returned by this
// point, so only a char array remains on this frame.
duk_ret_t CallPluginMethod(duk_context* ctx) {
  char name[128];
  if (!InvokePluginMethod(ctx, name, sizeof name))
    return duk_error(ctx, DUK_ERR_TYPE_ERROR, "plug-in method %s failed", name);
  return 1;
}

// The proxy's get trap: methods become callable functions, properties values.
duk_ret_t PluginGet(duk_context* ctx) {
  // The proxy get trap receives target (0), key (1) and receiver (2). Returning 0 yields
  // undefined, which is what symbol keys and unknown names get.
  NPObject* o = ObjectOf(ctx, 0);
  if (!o || !duk_is_string(ctx, 1)) return 0;
  const std::string name = duk_get_string(ctx, 1);
  NPIdentifier id = Funcs().getstringidentifier(name.c_str());
  // A method wins over a property of the same name. Each read builds a new function carrying the
  // pointer and the name, so plugin.f !== plugin.f.
  if (o->_class->hasMethod && o->_class->hasMethod(o, id)) {
    duk_push_c_function(ctx, CallPluginMethod, DUK_VARARGS);
    duk_push_pointer(ctx, o);
    duk_put_prop_string(ctx, -2, kObjectKey);
    duk_push_string(ctx, name.c_str());
    duk_put_prop_string(ctx, -2, kNameKey);
    return 1;
  }
  if (o->_class->hasProperty && o->_class->hasProperty(o, id)) {
    NPVariant v;
    VOID_TO_NPVARIANT(v);
    if (o->_class->getProperty && o->_class->getProperty(o, id, &v)) {
      PushVariant(ctx, v);
      Funcs().releasevariantvalue(&v);
      return 1;
    }
  }
  return 0;
}

// The set trap receives target, key, value and receiver. The plug-in's boolean is returned as the
// trap result, and a missing setProperty gives undefined.
duk_ret_t PluginSet(duk_context* ctx) {
  NPObject* o = ObjectOf(ctx, 0);
  if (!o || !duk_is_string(ctx, 1) || !o->_class->setProperty) return 0;
  NPVariant v;
  ToVariant(ctx, 2, &v);
  const bool ok = o->_class->setProperty(o, Funcs().getstringidentifier(duk_get_string(ctx, 1)), &v);
  Funcs().releasevariantvalue(&v);
  duk_push_boolean(ctx, ok);
  return 1;
}

// Leaves one Proxy on the stack. duk_push_proxy consumes the target, which holds the NPObject
// pointer, and the handler, whose get and set go to the plug-in's class.
void PushPluginObject(duk_context* ctx, NPObject* o) {
  duk_push_object(ctx);  // target
  duk_push_pointer(ctx, o);
  duk_put_prop_string(ctx, -2, kObjectKey);
  duk_push_object(ctx);  // handler
  duk_push_c_function(ctx, PluginGet, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, PluginSet, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_proxy(ctx, 0);
}

Host* TheHost() { return CurrentHost()->host; }

// A missing argument reads as 0 through duk_get_uint.
duk_ret_t HostPump(duk_context* ctx) {
  TheHost()->Pump(static_cast<uint32_t>(duk_get_uint(ctx, 0)));
  return 0;
}

duk_ret_t HostWaitCalls(duk_context* ctx) {
  // Both arguments are coerced to unsigned, with missing ones read as 0. The script gets
  // WaitForCalls' answer as a boolean.
  duk_push_boolean(ctx, TheHost()->WaitForCalls(duk_get_uint(ctx, 0), duk_get_uint(ctx, 1)));
  return 1;
}

duk_ret_t HostCallCount(duk_context* ctx) {
  duk_push_uint(ctx, static_cast<duk_uint_t>(TheHost()->calls().size()));
  return 1;
}

// WindowAt maps the page's (x, y) to a target window and to the point pt used in that window's
// messages. Each click is a button-down followed by a button-up, and a double click sends two such
// pairs. One Pump(0) afterwards delivers the queued messages.
void Click(duk_context* ctx, int times) {
  POINT pt;
  const HWND target = zrw32::test::WindowAt(TheHost()->window(), duk_get_int(ctx, 0),
                                            duk_get_int(ctx, 1), &pt);
  for (int i = 0; i < times; ++i) {
    zrw32::test::InjectMouse(target, WM_LBUTTONDOWN, pt.x, pt.y);
    zrw32::test::InjectMouse(target, WM_LBUTTONUP, pt.x, pt.y);
  }
  TheHost()->Pump(0);
}

duk_ret_t HostClick(duk_context* ctx) {
  Click(ctx, 1);
  return 0;
}

duk_ret_t HostDoubleClick(duk_context* ctx) {
  Click(ctx, 2);
  return 0;
}

// The pointer moved to a point of the browser window's client area.
duk_ret_t HostMove(duk_context* ctx) {
  POINT pt;
  const HWND target = zrw32::test::WindowAt(TheHost()->window(), duk_get_int(ctx, 0),
                                            duk_get_int(ctx, 1), &pt);
  zrw32::test::InjectMouse(target, WM_MOUSEMOVE, pt.x, pt.y);
  TheHost()->Pump(0);
  return 0;
}

// A boolean second argument sends a single key-down (true) or key-up (false). Any other value
// sends a full press, down then up.
duk_ret_t HostKey(duk_context* ctx) {
  const int vk = duk_get_int(ctx, 0);
  if (duk_is_boolean(ctx, 1)) {
    zrw32::test::InjectKey(TheHost()->window(), vk, duk_get_boolean(ctx, 1));
  } else {
    zrw32::test::InjectKey(TheHost()->window(), vk, true);
    zrw32::test::InjectKey(TheHost()->window(), vk, false);
  }
  TheHost()->Pump(0);
  return 0;
}

duk_ret_t HostResize(duk_context* ctx) {
  TheHost()->Resize(duk_get_int(ctx, 0), duk_get_int(ctx, 1));
  return 0;
}

// The file is DIR/NAME.png, where DIR is png_dir or the current directory. For example,
// screenshot("grid") without --png writes ./grid.png. The result is false when there is no window
// or SavePng fails.
void Screenshot(duk_context* ctx, HWND window) {
  const std::string dir = TheHost()->png_dir.empty() ? "." : TheHost()->png_dir;
  const std::string path = dir + "/" + duk_safe_to_string(ctx, 0) + ".png";
  duk_push_boolean(ctx, window && zrw32::test::SavePng(window, path));
}

duk_ret_t HostScreenshot(duk_context* ctx) {
  Screenshot(ctx, TheHost()->window());
  return 1;
}

// The window that fills the screen (the plug-in's full-screen grid); false
// when none does.
duk_ret_t HostScreenshotFullScreen(duk_context* ctx) {
  Screenshot(ctx, zrw32::test::TopmostWindow());
  return 1;
}

duk_ret_t HostLog(duk_context* ctx) {
  // Duktape strings are CESU-8 inside, so they are converted before printing. stdout is flushed so
  // the lines interleave in order with other output.
  std::printf("%s\n", Cesu8ToUtf8(duk_safe_to_string(ctx, 0)).c_str());
  std::fflush(stdout);
  return 0;
}

// host.hasMethod(name) / host.hasProperty(name) on the plug-in object.
duk_ret_t HostHas(duk_context* ctx, bool method) {
  NPObject* o = TheHost()->scriptable();
  NPIdentifier id = Funcs().getstringidentifier(duk_safe_to_string(ctx, 0));
  bool has = false;
  if (o && method && o->_class->hasMethod) has = o->_class->hasMethod(o, id);
  if (o && !method && o->_class->hasProperty) has = o->_class->hasProperty(o, id);
  duk_push_boolean(ctx, has);
  return 1;
}
duk_ret_t HostHasMethod(duk_context* ctx) { return HostHas(ctx, true); }
duk_ret_t HostHasProperty(duk_context* ctx) { return HostHas(ctx, false); }

}  // namespace

NPObject* NewWindowObject(NPP npp) { return Funcs().createobject(npp, &g_window_class); }

// A string is copied from UTF-8 into a CESU-8 Duktape string, and a null UTF8Characters gives "".
// An object becomes a plug-in proxy. Void and unknown types become undefined.
void PushVariant(duk_context* ctx, const NPVariant& v) {
  switch (v.type) {
    case NPVariantType_Null: duk_push_null(ctx); break;
    case NPVariantType_Bool: duk_push_boolean(ctx, v.value.boolValue); break;
    case NPVariantType_Int32: duk_push_int(ctx, v.value.intValue); break;
    case NPVariantType_Double: duk_push_number(ctx, v.value.doubleValue); break;
    case NPVariantType_String: {
      const NPString& s = v.value.stringValue;
      const std::string text = s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : "";
      const std::string cesu = Utf8ToCesu8(text);
      duk_push_lstring(ctx, cesu.data(), cesu.size());
      break;
    }
    case NPVariantType_Object: PushPluginObject(ctx, v.value.objectValue); break;
    default: duk_push_undefined(ctx); break;
  }
}

// Starts from void, so unconvertible values stay void. Examples: 3.0 goes as Int32 3, while 3.5,
// NaN, -0 and 2147483648 go as Double.
void ToVariant(duk_context* ctx, duk_idx_t idx, NPVariant* out) {
  VOID_TO_NPVARIANT(*out);
  if (duk_is_null(ctx, idx)) {
    NULL_TO_NPVARIANT(*out);
  } else if (duk_is_boolean(ctx, idx)) {
    BOOLEAN_TO_NPVARIANT(duk_get_boolean(ctx, idx), *out);
  } else if (duk_is_number(ctx, idx)) {
    const double d = duk_get_number(ctx, idx);
    // Like browsers: whole numbers in range go as int32.
    if (std::isfinite(d) && d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX &&
        !(d == 0 && std::signbit(d)))
      INT32_TO_NPVARIANT(static_cast<int32_t>(d), *out);
    else
      DOUBLE_TO_NPVARIANT(d, *out);
  } else if (duk_is_string(ctx, idx)) {
    duk_size_t n = 0;
    // The string is placed in a NUL-terminated NPN_MemAlloc block whose recorded length excludes
    // the NUL. If the allocation fails, the variant stays void.
    const char* s = duk_get_lstring(ctx, idx, &n);
    const std::string utf8 = Cesu8ToUtf8(std::string(s, n));
    auto* buf = static_cast<char*>(Funcs().memalloc(static_cast<uint32_t>(utf8.size() + 1)));
    if (buf) {
      std::memcpy(buf, utf8.c_str(), utf8.size() + 1);
      STRINGN_TO_NPVARIANT(buf, static_cast<uint32_t>(utf8.size()), *out);
    }
  } else if (NPObject* o = ObjectOf(ctx, idx)) {
    OBJECT_TO_NPVARIANT(Funcs().retainobject(o), *out);
  }
}

// The string bytes are copied so the call record outlives the variant. A null string pointer is
// marked separately from an empty string.
Value RecordOf(const NPVariant& v) {
  Value r;
  r.type = v.type;
  switch (v.type) {
    case NPVariantType_Bool: r.b = v.value.boolValue; break;
    case NPVariantType_Int32: r.i = v.value.intValue; break;
    case NPVariantType_Double: r.d = v.value.doubleValue; break;
    case NPVariantType_String:
      r.null_string = v.value.stringValue.UTF8Characters == nullptr;
      if (!r.null_string)
        r.s.assign(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
      break;
    default: break;
  }
  return r;
}

// Sets plugin only when there is a scriptable object. The host functions are gathered on one host
// object, and print is a second entry to HostLog. Each nargs is fixed, so Duktape fills missing
// arguments with undefined and drops extra ones.
void InstallPageGlobals(duk_context* ctx, NPObject* scriptable) {
  if (scriptable) {
    PushPluginObject(ctx, scriptable);
    duk_put_global_string(ctx, "plugin");
  }
  struct Fn {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
  };
  const Fn fns[] = {{"pump", HostPump, 1},           {"waitCalls", HostWaitCalls, 2},
                    {"callCount", HostCallCount, 0}, {"click", HostClick, 2},
                    {"dblclick", HostDoubleClick, 2}, {"key", HostKey, 2},
                    {"resize", HostResize, 2},       {"screenshot", HostScreenshot, 1},
                    {"move", HostMove, 2},
                    {"screenshotFullScreen", HostScreenshotFullScreen, 1},
                    {"log", HostLog, 1},             {"hasMethod", HostHasMethod, 1},
                    {"hasProperty", HostHasProperty, 1}};
  duk_push_object(ctx);
  for (const Fn& f : fns) {
    duk_push_c_function(ctx, f.fn, f.nargs);
    duk_put_prop_string(ctx, -2, f.name);
  }
  duk_put_global_string(ctx, "host");
  duk_push_c_function(ctx, HostLog, 1);
  duk_put_global_string(ctx, "print");
}

}  // namespace nphost

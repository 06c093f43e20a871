#pragma once
// The host's state behind its browser functions and its page script engine.
#include <duktape.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/nphost/host.h"

namespace nphost {

struct Host::Impl {
  Host* host = nullptr;
  std::thread::id browser_thread;
  mutable std::mutex mu;  // guards the books below: other threads may call in (and are refused)
  std::vector<std::string> violations;
  std::set<void*> blocks;    // NPN_MemAlloc blocks
  std::set<NPObject*> objects;
  std::map<std::string, std::unique_ptr<std::string>> string_ids;
  duk_context* duk = nullptr;
  NPObject* window_object = nullptr;
  unsigned next_function = 1;

  bool OnBrowserThread(const char* call);
};

// The single host of this process (browser functions have no context argument).
Host::Impl* CurrentHost();
void SetCurrentHost(Host::Impl* impl);

// Browser side objects.
NPObject* NewWindowObject(NPP npp);
// Converts between Duktape values and variants. Strings made for the plug-in
// are NPN_MemAlloc blocks.
void PushVariant(duk_context* ctx, const NPVariant& v);
void ToVariant(duk_context* ctx, duk_idx_t idx, NPVariant* out);
Value RecordOf(const NPVariant& v);

// UTF-8 (NPAPI) and CESU-8 (inside Duktape).
std::string Utf8ToCesu8(const std::string& s);
std::string Cesu8ToUtf8(const std::string& s);

// Page functions of the host: plugin, host.* .
void InstallPageGlobals(duk_context* ctx, NPObject* scriptable);

}  // namespace nphost

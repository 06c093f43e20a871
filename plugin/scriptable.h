/*
 * Declares the scriptable object. Its base derives from NPObject and declines every NPAPI object
 * operation by default. ScriptablePluginObject overrides the method and property queries,
 * invocation and the default call. npp_ comes from the constructor, and plugin_ stays null until
 * set_plugin is called.
 */
#pragma once
// The object the page scripts: its NPAPI class and the method table.
#include "platform/npapi/npruntime.h"

namespace npzr {

class CPlugin;

// NPObject is the base, so the NPClass entries can static_cast the browser's NPObject* back to
// this class.
class ScriptablePluginObjectBase : public NPObject {
 public:
  explicit ScriptablePluginObjectBase(NPP npp) : npp_(npp) {}
  virtual ~ScriptablePluginObjectBase() = default;
  virtual void Invalidate() {}
  virtual bool HasMethod(NPIdentifier) { return false; }
  virtual bool Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) { return false; }
  virtual bool InvokeDefault(const NPVariant*, uint32_t, NPVariant*) { return false; }
  virtual bool HasProperty(NPIdentifier) { return false; }
  virtual bool GetProperty(NPIdentifier, NPVariant*) { return false; }
  // Defined out of line; it accepts every write.
  virtual bool SetProperty(NPIdentifier, const NPVariant*);
  virtual bool RemoveProperty(NPIdentifier) { return false; }
  virtual bool Enumerate(NPIdentifier**, uint32_t*) { return false; }
  virtual bool Construct(const NPVariant*, uint32_t, NPVariant*) { return false; }

  void set_plugin(CPlugin* plugin) { plugin_ = plugin; }

 protected:
  NPP npp_;
  CPlugin* plugin_ = nullptr;
};

// Inherits the base constructor, so it is built from the NPP alone, as Allocate does.
class ScriptablePluginObject : public ScriptablePluginObjectBase {
 public:
  using ScriptablePluginObjectBase::ScriptablePluginObjectBase;
  bool HasMethod(NPIdentifier name) override;
  bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t count,
              NPVariant* result) override;
  bool InvokeDefault(const NPVariant* args, uint32_t count, NPVariant* result) override;
  bool HasProperty(NPIdentifier name) override;
  bool GetProperty(NPIdentifier name, NPVariant* result) override;
};

// The class the browser creates the object with.
NPClass* ScriptablePluginClass();

}  // namespace npzr

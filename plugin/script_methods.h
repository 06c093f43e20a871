#pragma once
// The names the page may use on the plug-in object, one row each: the name,
// how each argument is read, what the page receives and the controller
// operation it runs. Registration, HasMethod, HasProperty and Invoke all walk
// this one table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/npapi/npruntime.h"

namespace npzr {

class ScriptCall;

enum class ScriptResult {
  kRegistered,    // a registered name, neither method nor property
  kPageFunction,  // the name of a page function: a method and a property, not callable
  kNone,          // the result the browser prepared is left alone
  kVoid,
  kInt,
  kBool,
  kString,  // the handler's text, converted for the page
};

struct ScriptMethod {
  const char* name;
  // One letter per argument position: 't' a text (UTF-16 for the controller),
  // 'b' a text as the page's bytes, 'i' an integer, '-' not read. A text at
  // position n lands in the module-wide buffer of position n.
  const char* args;
  ScriptResult result;
  // Answers the integer (kInt, kBool) or sets the call's text (kString);
  // null for names that are not callable.
  int32_t (*handler)(ScriptCall& call);
};

// The table, in the order the names are registered with the browser.
const ScriptMethod* ScriptMethods(size_t* count);

// Registers every name (browser thread).
void RegisterScriptIds();
// The row of a registered identifier, or null.
const ScriptMethod* ScriptMethodFor(NPIdentifier id);

// Runs a row with the page's arguments; false (result untouched) for a row
// that is not callable or none.
bool InvokeMethod(const ScriptMethod* method, const NPVariant* args, uint32_t count,
                  NPVariant* result);

}  // namespace npzr

/*
 * Declares NPAPI scripting: NPObject instances that get their behaviour from an NPClass table of
 * callbacks, NPVariant values passed into and out of those callbacks, and NPIdentifier handles for
 * method and property names. A call such as invoke goes to the object's _class entry with an
 * identifier and an array of arguments, and writes its answer into a result variant. The inline
 * helpers below only set a variant's tag and the matching union member; they neither copy strings
 * nor retain objects.
 */
#pragma once
// Scripting: objects, classes, variants and identifiers.
#include <cstdint>

#include "platform/npapi/npapi.h"

struct NPObject;
struct NPClass;
using NPIdentifier = void*;

// The characters need not end in a NUL, so readers must go by UTF8Length, which counts bytes.
struct NPString {
  const NPUTF8* UTF8Characters;
  uint32_t UTF8Length;
};

enum NPVariantType {
  NPVariantType_Void,
  NPVariantType_Null,
  NPVariantType_Bool,
  NPVariantType_Int32,
  NPVariantType_Double,
  NPVariantType_String,
  NPVariantType_Object,
};

// The type tag alone says which union member is valid.
struct NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                     uint32_t argCount, NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args,
                                            uint32_t argCount, NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name,
                                          const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPEnumerationFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
using NPConstructFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                        NPVariant* result);

// Version 3 means every member through construct is present; at 2 the table ends at enumerate, and
// at 1 it ends at removeProperty.
constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;

struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// _class is set when the object is created, and referenceCount changes only through the browser's
// retain and release entries.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// objectValue is cleared so that a void or null variant holds no stale pointer.
inline void VOID_TO_NPVARIANT(NPVariant& v) {
  v.type = NPVariantType_Void;
  v.value.objectValue = nullptr;
}
inline void NULL_TO_NPVARIANT(NPVariant& v) {
  v.type = NPVariantType_Null;
  v.value.objectValue = nullptr;
}
inline void BOOLEAN_TO_NPVARIANT(bool b, NPVariant& v) {
  v.type = NPVariantType_Bool;
  v.value.boolValue = b;
}
inline void INT32_TO_NPVARIANT(int32_t i, NPVariant& v) {
  v.type = NPVariantType_Int32;
  v.value.intValue = i;
}
inline void DOUBLE_TO_NPVARIANT(double d, NPVariant& v) {
  v.type = NPVariantType_Double;
  v.value.doubleValue = d;
}
// Only the pointer and length are stored, so the characters must outlive the variant; a string
// handed to the browser must come from memalloc, because releasevariantvalue frees it.
inline void STRINGN_TO_NPVARIANT(const char* s, uint32_t n, NPVariant& v) {
  v.type = NPVariantType_String;
  v.value.stringValue = NPString{s, n};
}
// No reference is taken here; to own one, the caller retains the object first.
inline void OBJECT_TO_NPVARIANT(NPObject* o, NPVariant& v) {
  v.type = NPVariantType_Object;
  v.value.objectValue = o;
}

// Linux-only extension of this CoreFoundation layer; not part of the
// platform's public interface.
//
// Lets another library (the Security layer, for example) define object
// types of its own that behave like every other CoreFoundation object:
// CFRetain, CFRelease, CFGetTypeID, CFEqual, CFHash and CFCopyDescription
// work on them, and CFRelease runs the type's finalizer when the last
// reference goes.
//
//   static const LxCFRuntimeType kThingType = {"Thing", finalizeThing, NULL, NULL, NULL};
//   CFTypeID thingID = LxCFRuntimeRegisterType(&kThingType);   // once
//   CFTypeRef thing = LxCFRuntimeCreateInstance(thingID, sizeof(Thing));
//   new (LxCFRuntimeGetPayload(thing, thingID)) Thing(...);
//
// Each instance carries a payload of the requested size, zero-filled and
// aligned for any type; the finalizer must destroy what the payload holds
// (the memory itself is freed by the layer).
#ifndef LXCF_CFRUNTIMEEXTENSION_H
#define LXCF_CFRUNTIMEEXTENSION_H

#include <CoreFoundation/CFBase.h>

LXCF_EXTERN_C_BEGIN

typedef struct {
    // Name shown by CFCopyDescription and CFCopyTypeIDDescription; must
    // outlive the process (a literal).
    const char* name;
    // Runs once, when the last reference is released. May be NULL.
    void (*finalize)(void* payload);
    // Called only for two instances of this type. NULL: identity.
    Boolean (*equal)(const void* payload1, const void* payload2);
    // Must agree with equal. NULL: the address.
    CFHashCode (*hash)(const void* payload);
    // A +1 description. NULL: "<name 0xADDRESS>".
    CFStringRef (*copyDescription)(const void* payload);
} LxCFRuntimeType;

// Registers a type; `type` must stay valid until it is unregistered (or
// for the life of the process). Returns its new CFTypeID, or 0 when no more
// types can be registered.
LXCF_EXPORT CFTypeID LxCFRuntimeRegisterType(const LxCFRuntimeType* type);

// Ends a registration, freeing its CFTypeID for a later registration. A
// library that registers types must do this before it is unloaded, once no
// instance of them is left: the registry would otherwise point into unmapped
// memory. Unknown or builtin identifiers are ignored.
LXCF_EXPORT void LxCFRuntimeUnregisterType(CFTypeID typeID);

// A new instance (+1) of a registered type with a zero-filled payload of
// payloadSize bytes. NULL for an unknown type or when memory runs out.
LXCF_EXPORT CFTypeRef LxCFRuntimeCreateInstance(CFTypeID typeID, size_t payloadSize);

// The payload of `cf`, or NULL when `cf` is NULL or not of type `typeID`.
LXCF_EXPORT void* LxCFRuntimeGetPayload(CFTypeRef cf, CFTypeID typeID);

LXCF_EXTERN_C_END

#endif  // LXCF_CFRUNTIMEEXTENSION_H

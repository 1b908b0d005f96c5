// Key-value collections, immutable and mutable.
//
// kCFTypeDictionaryKeyCallBacks / kCFTypeDictionaryValueCallBacks retain
// and release CoreFoundation objects and compare keys with CFEqual and
// CFHash; NULL callbacks store raw pointers compared by address.
#ifndef LXCF_CFDICTIONARY_H
#define LXCF_CFDICTIONARY_H

#include <CoreFoundation/CFBase.h>

LXCF_EXTERN_C_BEGIN

typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
// Must agree with the equal callback: two keys that compare equal need the same hash, or a lookup
// can miss a stored key.
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);

// The rules by which a dictionary owns, prints and matches its keys. retain returns the pointer to
// store, which may differ from the one passed in, so a callback can substitute a copy.
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;

// The same rules for values. There is no hash member because entries are found by key; equal
// serves comparisons between values.
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;

LXCF_EXPORT const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
// For string keys that are copied on insertion rather than only retained, so changing a mutable
// string afterwards cannot alter a stored key.
LXCF_EXPORT const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
LXCF_EXPORT const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// context is the caller's own pointer, handed through from CFDictionaryApplyFunction so that the
// applier can reach its state without globals.
typedef void (*CFDictionaryApplierFunction)(const void* key, const void* value, void* context);

// Both names refer to one struct and differ only in const. A mutable reference therefore converts
// implicitly for the reading functions, while the opposite direction needs a cast.
typedef const struct LxCFDictionary* CFDictionaryRef;
typedef struct LxCFDictionary* CFMutableDictionaryRef;

LXCF_EXPORT CFTypeID CFDictionaryGetTypeID(void);

// A key given twice keeps the last value.
LXCF_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys,
                                               const void** values, CFIndex numValues,
                                               const CFDictionaryKeyCallBacks* keyCallBacks,
                                               const CFDictionaryValueCallBacks* valueCallBacks);
LXCF_EXPORT CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef allocator,
                                                   CFDictionaryRef theDict);
// capacity is a hint; 0 means no limit.
LXCF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallBacks,
    const CFDictionaryValueCallBacks* valueCallBacks);
LXCF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef allocator,
                                                                 CFIndex capacity,
                                                                 CFDictionaryRef theDict);

LXCF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
// The result is borrowed: retain it if it must outlive its entry. NULL means an absent key, but
// with NULL value callbacks it can also be a stored NULL pointer; CFDictionaryGetValueIfPresent
// tells the two apart.
LXCF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
LXCF_EXPORT Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key,
                                                  const void** value);
LXCF_EXPORT Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key);
LXCF_EXPORT Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value);
// Either array may be NULL; each must hold CFDictionaryGetCount entries.
// Keys and values come in matching order.
LXCF_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys,
                                              const void** values);
LXCF_EXPORT void CFDictionaryApplyFunction(CFDictionaryRef theDict,
                                           CFDictionaryApplierFunction applier, void* context);

// Adds only when the key is absent.
LXCF_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key,
                                      const void* value);
// Adds or replaces.
LXCF_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key,
                                      const void* value);
// Replaces only when the key is present.
LXCF_EXPORT void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key,
                                          const void* value);
// The dictionary gives up its references to the key and the value through the release callbacks,
// so a value borrowed earlier from CFDictionaryGetValue may be gone after this call unless the
// caller retained it.
LXCF_EXPORT void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key);
LXCF_EXPORT void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict);

LXCF_EXTERN_C_END

#endif  // LXCF_CFDICTIONARY_H

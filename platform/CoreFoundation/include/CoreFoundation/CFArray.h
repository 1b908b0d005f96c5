// Ordered collections, immutable and mutable.
//
// The callbacks decide how values are kept: kCFTypeArrayCallBacks retains
// and releases CoreFoundation objects and compares them with CFEqual; a NULL
// callbacks pointer stores raw pointers, untouched and compared by address.
#ifndef LXCF_CFARRAY_H
#define LXCF_CFARRAY_H

#include <CoreFoundation/CFBase.h>

LXCF_EXTERN_C_BEGIN

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
// The returned string is a +1 reference that whoever calls this must release.
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);

typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;

// Only for CoreFoundation objects: a plain pointer stored with these would be retained as if it
// were one.
LXCF_EXPORT const CFArrayCallBacks kCFTypeArrayCallBacks;

typedef void (*CFArrayApplierFunction)(const void* value, void* context);

// Both names point to the same struct, so a mutable array can be passed to every reading function
// without a cast. Casting the other way compiles, but changing an immutable array ends the
// process.
typedef const struct LxCFArray* CFArrayRef;
typedef struct LxCFArray* CFMutableArrayRef;

LXCF_EXPORT CFTypeID CFArrayGetTypeID(void);

// With kCFTypeArrayCallBacks the array takes references of its own, so the caller still releases
// the values it created, and the array too.
LXCF_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values,
                                     CFIndex numValues, const CFArrayCallBacks* callBacks);
LXCF_EXPORT CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray);
// capacity is a hint; 0 means no limit.
LXCF_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                   const CFArrayCallBacks* callBacks);
LXCF_EXPORT CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                       CFArrayRef theArray);

LXCF_EXPORT CFIndex CFArrayGetCount(CFArrayRef theArray);
// The value is borrowed: retain it first if it must outlive its removal or the array.
LXCF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// `values` needs room for range.length pointers: location 1 and length 2 on [a, b, c] store b and
// c, with no reference added for the caller.
LXCF_EXPORT void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values);
LXCF_EXPORT Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value);
// The index counts from the start of the array, not of the range; kCFNotFound (-1) means no match.
LXCF_EXPORT CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range,
                                                const void* value);
LXCF_EXPORT void CFArrayApplyFunction(CFArrayRef theArray, CFRange range,
                                      CFArrayApplierFunction applier, void* context);

LXCF_EXPORT void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);
LXCF_EXPORT void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx,
                                           const void* value);
LXCF_EXPORT void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
// Later values move down by one, so a loop that removes as it goes should run from the end.
LXCF_EXPORT void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
LXCF_EXPORT void CFArrayRemoveAllValues(CFMutableArrayRef theArray);

LXCF_EXTERN_C_END

#endif  // LXCF_CFARRAY_H

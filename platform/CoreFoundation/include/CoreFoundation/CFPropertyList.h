// Property lists: trees of CFString, CFNumber, CFBoolean, CFDate, CFData,
// CFArray and CFDictionary (string keys only), in XML 1.0 or binary form.
//
// Reading treats its input as hostile: inputs larger than 16 MiB, nested
// deeper than 128 containers, or breaking the format's rules are refused
// with a CFError (domain kCFErrorDomainCocoa, code
// kCFPropertyListReadCorruptError, text under kCFErrorDescriptionKey).
#ifndef LXCF_CFPROPERTYLIST_H
#define LXCF_CFPROPERTYLIST_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFError.h>

LXCF_EXTERN_C_BEGIN

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

typedef CFIndex CFPropertyListFormat;
enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
};

// Error codes in kCFErrorDomainCocoa.
enum {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851
};

// Parses XML or binary property-list bytes. `options` is one of the
// mutability options; `format` (may be NULL) receives the format found;
// `error` (may be NULL) receives a +1 error on failure.
LXCF_EXPORT CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                                           CFOptionFlags options,
                                                           CFPropertyListFormat* format,
                                                           CFErrorRef* error);
// Serializes in XML 1.0 or binary format; NULL (with an error) for anything
// that is not a valid property list or another format.
LXCF_EXPORT CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator,
                                               CFPropertyListRef propertyList,
                                               CFPropertyListFormat format, CFOptionFlags options,
                                               CFErrorRef* error);
// True when the object is a tree of property-list types with string keys
// and no cycles that `format` can represent.
LXCF_EXPORT Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
LXCF_EXPORT CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator,
                                                           CFPropertyListRef propertyList,
                                                           CFOptionFlags mutabilityOption);

LXCF_EXTERN_C_END

#endif  // LXCF_CFPROPERTYLIST_H

// Error objects: a domain, a code and a dictionary of further information.
#ifndef LXCF_CFERROR_H
#define LXCF_CFERROR_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>

LXCF_EXTERN_C_BEGIN

typedef struct LxCFError* CFErrorRef;
typedef CFStringRef CFErrorDomain;

LXCF_EXPORT const CFErrorDomain kCFErrorDomainPOSIX;
LXCF_EXPORT const CFErrorDomain kCFErrorDomainOSStatus;
LXCF_EXPORT const CFErrorDomain kCFErrorDomainMach;
LXCF_EXPORT const CFErrorDomain kCFErrorDomainCocoa;

LXCF_EXPORT const CFStringRef kCFErrorDescriptionKey;
LXCF_EXPORT const CFStringRef kCFErrorLocalizedDescriptionKey;
LXCF_EXPORT const CFStringRef kCFErrorLocalizedFailureReasonKey;
LXCF_EXPORT const CFStringRef kCFErrorUnderlyingErrorKey;

LXCF_EXPORT CFTypeID CFErrorGetTypeID(void);

// userInfo is copied; it may be NULL.
LXCF_EXPORT CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                                     CFDictionaryRef userInfo);
LXCF_EXPORT CFErrorRef CFErrorCreateWithUserInfoKeysAndValues(CFAllocatorRef allocator,
                                                              CFErrorDomain domain, CFIndex code,
                                                              const void* const* userInfoKeys,
                                                              const void* const* userInfoValues,
                                                              CFIndex numUserInfoValues);

LXCF_EXPORT CFErrorDomain CFErrorGetDomain(CFErrorRef err);
LXCF_EXPORT CFIndex CFErrorGetCode(CFErrorRef err);
// Never NULL: an empty dictionary when the error has no information.
LXCF_EXPORT CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
// The localized description or the description from userInfo, otherwise a
// sentence naming the domain and the code. Never NULL.
LXCF_EXPORT CFStringRef CFErrorCopyDescription(CFErrorRef err);

LXCF_EXTERN_C_END

#endif  // LXCF_CFERROR_H

// Base types of the Security layer: status codes, opaque object types.
//
// Conventions (every header of this layer):
// - Functions return an OSStatus (errSecSuccess is 0) unless they say
//   otherwise; out-parameters are written only on success.
// - Functions named ...Create... or ...Copy... hand the caller one reference
//   that the caller releases with CFRelease. ...Get... results are borrowed.
// - Every object type is a CoreFoundation type: CFRetain, CFRelease and
//   CFGetTypeID work on it.
#ifndef LX_SECURITY_SECBASE_H
#define LX_SECURITY_SECBASE_H

#include <CoreFoundation/CoreFoundation.h>
#include <Security/SecStatusCodes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __SecCode* SecStaticCodeRef;
typedef struct __SecCode* SecCodeRef;
typedef struct __SecCertificate* SecCertificateRef;
typedef struct __SecTrust* SecTrustRef;
typedef struct __SecKey* SecKeyRef;
typedef struct __SecRequirement* SecRequirementRef;
typedef struct __SecPolicy* SecPolicyRef;

// A text describing `status`, or null when the status is not known.
// `reserved` must be null.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECBASE_H

// Signing information of a code object.
#ifndef LX_SECURITY_SECCODE_H
#define LX_SECURITY_SECCODE_H

#include <Security/CSCommon.h>

#ifdef __cplusplus
extern "C" {
#endif

// Keys of the signing-information dictionary. The values follow macOS:
//   "identifier"        CFString   signing identifier
//   "teamid"            CFString   team identifier, when the signature has one
//   "flags"             CFNumber   the CodeDirectory flags (SecCodeSignatureFlags)
//   "format"            CFString   e.g. "Mach-O thin (x86_64)", "ELF"
//   "unique"            CFData     the cdhash of the CodeDirectory in use
//   "cdhashes"          CFArray    the cdhash of every CodeDirectory (CFData)
//   "digest-algorithm"  CFNumber   hash type of the CodeDirectory in use
//   "main-executable"   CFURL      the file inspected
//   "certificates"      CFArray    SecCertificateRef, leaf first (signed code only)
//   "trust"             SecTrustRef over that chain (signed code only)
//   "signing-time"      CFDate     the CMS signing time, when present
//   "signing-timestamp" CFDate     the RFC 3161 time-stamp time, when present
//   "entitlements"      CFData     the embedded entitlements blob, header included
//   "entitlements-dict" CFDictionary the parsed entitlements
// Unsigned code yields a dictionary with "main-executable" and "format" only.
extern const CFStringRef kSecCodeInfoCertificates;
extern const CFStringRef kSecCodeInfoCdHashes;
extern const CFStringRef kSecCodeInfoDigestAlgorithm;
extern const CFStringRef kSecCodeInfoEntitlements;
extern const CFStringRef kSecCodeInfoEntitlementsDict;
extern const CFStringRef kSecCodeInfoFlags;
extern const CFStringRef kSecCodeInfoFormat;
extern const CFStringRef kSecCodeInfoIdentifier;
extern const CFStringRef kSecCodeInfoMainExecutable;
extern const CFStringRef kSecCodeInfoTeamIdentifier;
extern const CFStringRef kSecCodeInfoTime;
extern const CFStringRef kSecCodeInfoTimestamp;
extern const CFStringRef kSecCodeInfoTrust;
extern const CFStringRef kSecCodeInfoUnique;

// Describes the signature of `code` in a new dictionary (*information).
// Signature information is included with kSecCSSigningInformation. Reading
// the information does not validate the signature; a malformed signature
// answers errSecCSBadObjectFormat (or the status of the failed parse).
OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                       CFDictionaryRef* information);

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECCODE_H

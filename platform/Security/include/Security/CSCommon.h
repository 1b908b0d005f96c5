// Flags of the code-signing interface.
#ifndef LX_SECURITY_CSCOMMON_H
#define LX_SECURITY_CSCOMMON_H

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

// A plain integer, so the compiler cannot tell the validity flags from the information flags
// below, which reuse the same bits: 1u << 1 is both kSecCSDoNotValidateExecutable and
// kSecCSSigningInformation.
typedef uint32_t SecCSFlags;

enum { kSecCSDefaultFlags = 0 };

// Validity checks (SecStaticCodeCheckValidity...).
enum {
    kSecCSCheckAllArchitectures = 1u << 0,
    kSecCSDoNotValidateExecutable = 1u << 1,
    kSecCSDoNotValidateResources = 1u << 2,
    // Two bits, 2 | 4 = 6; a test for the pair must compare the masked value with 6, as nonzero
    // may mean one bit alone.
    kSecCSBasicValidateOnly = kSecCSDoNotValidateExecutable | kSecCSDoNotValidateResources,
    kSecCSCheckNestedCode = 1u << 3,
    kSecCSStrictValidate = 1u << 4,
    kSecCSFullReport = 1u << 5,
    // Includes bit 0, giving 0x41, so kSecCSCheckAllArchitectures alone also makes a plain nonzero
    // test against this mask succeed.
    kSecCSCheckGatekeeperArchitectures = (1u << 6) | kSecCSCheckAllArchitectures,
    kSecCSRestrictSymlinks = 1u << 7,
    kSecCSRestrictToAppLike = 1u << 8,
    kSecCSRestrictSidebandData = 1u << 9,
    kSecCSUseSoftwareSigningCert = 1u << 10,
    kSecCSValidatePEH = 1u << 11,
    kSecCSSingleThreaded = 1u << 12
};

// What SecCodeCopySigningInformation reports.
enum {
    kSecCSInternalInformation = 1u << 0,
    kSecCSSigningInformation = 1u << 1,
    kSecCSRequirementInformation = 1u << 2,
    kSecCSDynamicInformation = 1u << 3,
    kSecCSContentInformation = 1u << 4,
    kSecCSSkipResourceDirectory = 1u << 5,
    kSecCSCalculateCMSDigest = 1u << 6
};

// Flags of a code signature (the CodeDirectory's flags field).
typedef uint32_t SecCodeSignatureFlags;
// These bits are read from signed files, so the values are fixed by the signature format and
// cannot be renumbered.
enum {
    kSecCodeSignatureHost = 0x0001,
    kSecCodeSignatureAdhoc = 0x0002,
    kSecCodeSignatureForceHard = 0x0100,
    kSecCodeSignatureForceKill = 0x0200,
    kSecCodeSignatureForceExpiration = 0x0400,
    kSecCodeSignatureRestrict = 0x0800,
    kSecCodeSignatureEnforcement = 0x1000,
    kSecCodeSignatureLibraryValidation = 0x2000,
    kSecCodeSignatureRuntime = 0x10000,
    kSecCodeSignatureLinkerSigned = 0x20000
};

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_CSCOMMON_H

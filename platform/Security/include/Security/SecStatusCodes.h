// Status numbers of the Security layer, with the values macOS documents.
// This header needs nothing else, so parsers below the CoreFoundation layer
// can share the numbers.
#ifndef LX_SECURITY_SECSTATUSCODES_H
#define LX_SECURITY_SECSTATUSCODES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;

enum {
    errSecSuccess = 0,
    errSecUnimplemented = -4,
    errSecParam = -50,
    errSecAllocate = -108,
    errSecDecode = -26275,
    errSecItemNotFound = -25300,

    errSecCSUnimplemented = -67072,
    errSecCSInvalidObjectRef = -67071,
    errSecCSInvalidFlags = -67070,
    errSecCSObjectRequired = -67069,
    errSecCSStaticCodeNotFound = -67068,
    errSecCSUnsigned = -67062,
    errSecCSSignatureFailed = -67061,
    errSecCSSignatureNotVerifiable = -67060,
    errSecCSSignatureUnsupported = -67059,
    errSecCSResourcesNotSealed = -67057,
    errSecCSResourcesNotFound = -67056,
    errSecCSResourcesInvalid = -67055,
    errSecCSBadResource = -67054,
    errSecCSReqUnsupported = -67051,
    errSecCSReqFailed = -67050,
    errSecCSBadObjectFormat = -67049,
    errSecCSInternalError = -67048,
    errSecCSSignatureInvalid = -67045,
    errSecCSInfoPlistFailed = -67030,
    errSecCSUnsupportedDigestAlgorithm = -67000,

    // The certificate chain does not lead to a trusted anchor.
    CSSMERR_TP_NOT_TRUSTED = -2147409622
};

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECSTATUSCODES_H

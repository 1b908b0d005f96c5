// Trust evaluation of a code-signing certificate chain.
#ifndef LX_SECURITY_SECTRUST_H
#define LX_SECURITY_SECTRUST_H

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t SecTrustResultType;
enum {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultConfirm = 2,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,
    kSecTrustResultOtherError = 7
};

CFTypeID SecTrustGetTypeID(void);

// A trust object over `certificates` (one SecCertificateRef or an array of
// them, leaf first) for code signing. `policies` must be null. The anchors
// are those of the trust store (see SecLinuxExtensions.h) unless replaced
// with SecTrustSetAnchorCertificates; the time is now unless set.
OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies,
                                        SecTrustRef* trust);

// Replaces the anchors with `anchorCertificates` (SecCertificateRef values).
OSStatus SecTrustSetAnchorCertificates(SecTrustRef trust, CFArrayRef anchorCertificates);

// Evaluates at `verifyDate` instead of the object's own time.
OSStatus SecTrustSetVerifyDate(SecTrustRef trust, CFDateRef verifyDate);

// Builds the chain from the object's certificates to a trusted anchor and
// checks it. A chain that ends in a trusted anchor answers
// kSecTrustResultUnspecified; a chain that cannot reach one, or a leaf
// without the code-signing key usage, kSecTrustResultRecoverableTrustFailure;
// a broken signature or malformed certificate kSecTrustResultFatalTrustFailure.
// No revocation check is made.
OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result);

CFIndex SecTrustGetCertificateCount(SecTrustRef trust);

// The certificate at `index` of the object's chain (borrowed), or null.
SecCertificateRef SecTrustGetCertificateAtIndex(SecTrustRef trust, CFIndex index);

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECTRUST_H

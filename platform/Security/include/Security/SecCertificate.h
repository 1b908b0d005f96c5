// X.509 certificates.
#ifndef LX_SECURITY_SECCERTIFICATE_H
#define LX_SECURITY_SECCERTIFICATE_H

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

CFTypeID SecCertificateGetTypeID(void);

// A certificate from its DER bytes; null when they are not one certificate.
SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data);

// The DER bytes of the certificate.
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);

// The subject's common name (the last one when there are several).
// errSecItemNotFound when the subject has none.
OSStatus SecCertificateCopyCommonName(SecCertificateRef certificate, CFStringRef* commonName);

// A short human-readable name: the common name, else the whole subject.
CFStringRef SecCertificateCopySubjectSummary(SecCertificateRef certificate);

// The certificate's public key (the macOS form of this call).
OSStatus SecCertificateCopyPublicKey(SecCertificateRef certificate, SecKeyRef* key);

// The certificate's public key, or null.
SecKeyRef SecCertificateCopyKey(SecCertificateRef certificate);

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECCERTIFICATE_H

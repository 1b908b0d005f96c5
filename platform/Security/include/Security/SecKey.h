// Public keys of certificates.
#ifndef LX_SECURITY_SECKEY_H
#define LX_SECURITY_SECKEY_H

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

CFTypeID SecKeyGetTypeID(void);

// The key's external form: RSA keys as a PKCS #1 RSAPublicKey (DER), elliptic
// curve keys as the X9.63 uncompressed point 04 || X || Y. Null (and
// *error, when given, a CFError of kCFErrorDomainOSStatus) for other keys.
CFDataRef SecKeyCopyExternalRepresentation(SecKeyRef key, CFErrorRef* error);

// The size in bytes of a signature block of the key (RSA: the modulus size).
size_t SecKeyGetBlockSize(SecKeyRef key);

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECKEY_H

// The CMS SignedData of a code signature: the signer's certificates, the
// signature over the detached content, and the signed and unsigned
// attributes that code signing uses.
#ifndef LX_SECURITY_CMS_SIGNATURE_H
#define LX_SECURITY_CMS_SIGNATURE_H

#include "ByteView.h"
#include "OpenSslPtr.h"

#include <Security/SecStatusCodes.h>

#include <ctime>
#include <optional>
#include <vector>

namespace lxsec {

inline constexpr size_t kMaxCmsSize = size_t(1) << 20;
inline constexpr size_t kMaxCmsCertificates = 32;

// A digest that Apple's 1.2.840.113635.100.9.2 attribute binds.
struct BoundDigest {
    int digestNid = 0;
    std::vector<uint8_t> digest;
};

// The RFC 3161 time-stamp token of a signature, read but not yet trusted.
struct TimeStampToken {
    time_t genTime = 0;
    bool imprintMatches = false;  // covers the signer's signature value
    bool signatureValid = false;  // the token's own CMS signature
    lx::X509Ptr signer;           // the time-stamp authority's certificate
    std::vector<lx::X509Ptr> certificates;
};

struct CmsDetails {
    lx::X509Ptr signer;                     // the certificate that signed
    std::vector<lx::X509Ptr> certificates;  // every certificate carried
    std::optional<time_t> signingTime;
    std::optional<TimeStampToken> timeStamp;
    std::optional<std::vector<uint8_t>> cdHashPlist;   // 1.2.840.113635.100.9.1
    std::optional<std::vector<BoundDigest>> cdHashes;  // 1.2.840.113635.100.9.2
};

// Parses the DER SignedData (one signer), without checking the signature:
// certificates, signer, attributes, time-stamp token.
OSStatus readCms(ByteView der, CmsDetails& out);

// Verifies the signature of the one signer over `content` (detached). The
// signer's chain is not evaluated here (see Trust.h).
OSStatus verifyCms(ByteView der, ByteView content);

}  // namespace lxsec

#endif  // LX_SECURITY_CMS_SIGNATURE_H

// A time-stamp authority whose key is at hand (a test or in-house one): it
// answers an RFC 3161 request for a signature value on the spot, at the
// current clock, without any network.
#ifndef LX_TIME_STAMP_AUTHORITY_H
#define LX_TIME_STAMP_AUTHORITY_H

#include <cstdint>
#include <string>
#include <vector>

namespace lum {
namespace obrix {

struct LxTimeStampIdentity {
    std::string keyPem;    // the authority's private key
    std::string certPem;   // its certificate (extended key usage timeStamping)
    std::string chainPem;  // further certificates the token carries (may be empty)
};

// The DER ContentInfo of a time-stamp token whose imprint is the SHA-256 of
// `signatureValue`. Returns false with a reason in `error`.
bool LxMakeTimeStampToken(const std::vector<uint8_t>& signatureValue,
                          const LxTimeStampIdentity& authority, std::vector<uint8_t>& token,
                          std::string& error);

}  // namespace obrix
}  // namespace lum

#endif  // LX_TIME_STAMP_AUTHORITY_H

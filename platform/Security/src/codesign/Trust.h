// Chains and trust: ordering the certificates a signature carries, loading
// the anchors, and evaluating a chain for code signing at a given time.
#ifndef LX_SECURITY_TRUST_H
#define LX_SECURITY_TRUST_H

#include "CmsSignature.h"
#include "OpenSslPtr.h"

#include <ctime>
#include <string>
#include <vector>

namespace lxsec {

inline constexpr size_t kMaxChainLength = 16;

// Same numbers as SecTrustResultType.
enum class TrustVerdict : uint32_t {
    kInvalid = 0,
    kUnspecified = 4,              // ends in a trusted anchor
    kRecoverableTrustFailure = 5,  // untrusted, expired, wrong usage
    kFatalTrustFailure = 6         // broken signature, malformed certificate
};

enum class KeyUsage { kCodeSigning, kTimeStamping };

// The leaf followed by each issuer found in `pool`, up to a self-signed
// certificate or one whose issuer is not in the pool.
std::vector<lx::X509Ptr> orderChain(X509* leaf, const std::vector<lx::X509Ptr>& pool);

// Reads every certificate of a PEM file. A missing or unreadable file gives
// an empty list.
std::vector<lx::X509Ptr> loadAnchorsFile(const std::string& path);

struct TrustOutcome {
    TrustVerdict verdict = TrustVerdict::kInvalid;
    int x509Error = 0;  // X509_V_OK or the first error OpenSSL reported
};

// Evaluates `chain` (leaf first) against `anchors` at `when`. The leaf must
// carry the extended key usage `usage`. Apple's own critical extensions
// (under 1.2.840.113635.100.6) are accepted; no revocation is checked.
TrustOutcome evaluateChain(const std::vector<X509*>& chain, const std::vector<X509*>& anchors,
                           time_t when, KeyUsage usage);

// True when the signature's time-stamp token covers the signer's signature
// value, verifies, and its authority chains to `anchors` (with the
// timeStamping usage) at the token's time.
bool timeStampTrusted(const CmsDetails& cms, const std::vector<X509*>& anchors);

// The time a signature is judged at: its time-stamp token's time when the
// token covers the signature and its authority is trusted by `anchors`,
// else now. The signing-time attribute is never used: the signer wrote it.
time_t evaluationTime(const CmsDetails& cms, const std::vector<X509*>& anchors);

}  // namespace lxsec

#endif  // LX_SECURITY_TRUST_H

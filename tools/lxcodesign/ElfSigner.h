// The embedded signature of ELF files, in the layout Linux kernel modules
// use: the file's bytes, a DER CMS SignedData detached over them, a 12-byte
// descriptor and the 28-byte marker "~Module signature appended~\n".
#ifndef LX_ELF_SIGNER_H
#define LX_ELF_SIGNER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TimeStampAuthority.h"

namespace lum {
namespace obrix {

// Outcome of removing an existing signature.
enum class LxElfStripResult { Unsigned, Stripped, Malformed };

// When `bytes` end in a well-formed signature, cuts it off. A trailer whose
// marker is present but whose descriptor is invalid leaves `bytes` alone and
// answers Malformed.
LxElfStripResult LxStripElfSignature(std::vector<uint8_t>& bytes);

struct LxElfSigningIdentity {
    std::string keyPem;    // the signer's private key
    std::string certPem;   // the signer's certificate
    std::string chainPem;  // further certificates to carry (may be empty)
    // When set, a token of this authority over the signature value is
    // attached, so the chain is judged at the token's time.
    std::optional<LxTimeStampIdentity> timeStamp;
};

// Signs `bytes` (which must not carry a signature) and appends the signature.
// Returns false with a reason in `error` on failure, `bytes` unchanged.
bool LxAppendElfSignature(std::vector<uint8_t>& bytes, const LxElfSigningIdentity& identity,
                          std::string& error);

// Signs the ELF file at `path` in place, replacing an existing signature;
// other files are refused.
bool LxSignElfFile(const std::string& path, const LxElfSigningIdentity& identity,
                   std::string& error);

}  // namespace obrix
}  // namespace lum

#endif  // LX_ELF_SIGNER_H

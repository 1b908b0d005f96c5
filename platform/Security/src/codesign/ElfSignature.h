// The signature appended to ELF files, laid out as for Linux kernel
// modules:
//   [signed bytes][CMS SignedData, DER, detached over the signed bytes]
//   [descriptor: algo, hash, id_type (2 = PKCS #7), signer_len, key_id_len,
//    three zero bytes, CMS length (32-bit big-endian)]
//   ["~Module signature appended~\n"]
#ifndef LX_SECURITY_ELF_SIGNATURE_H
#define LX_SECURITY_ELF_SIGNATURE_H

#include "ByteView.h"

#include <Security/SecStatusCodes.h>

#include <string>
#include <vector>

namespace lxsec {

inline constexpr char kElfSignatureMagic[] = "~Module signature appended~\n";
inline constexpr size_t kElfSignatureMagicSize = sizeof(kElfSignatureMagic) - 1;  // 28
inline constexpr size_t kElfSignatureDescriptorSize = 12;
inline constexpr uint8_t kElfSignatureIdPkcs7 = 2;

// True when `file` begins with the ELF magic.
bool isElf(ByteView file);

// True when `file` ends with the signature magic.
bool hasElfSignatureTrailer(ByteView file);

struct ElfSignature {
    ByteView signedBytes;  // everything before the CMS
    ByteView cms;          // the DER SignedData
};

// Splits a file that ends with the trailer. errSecCSUnsigned without the
// trailer; errSecCSSignatureInvalid for a descriptor with another id type,
// nonzero fields other than the id type and length, or a length that does
// not fit the file.
OSStatus parseElfSignature(ByteView file, ElfSignature& out);

// The descriptor and magic that follow a CMS of `cmsLength` bytes.
std::vector<uint8_t> elfSignatureTrailer(uint32_t cmsLength);

// The DT_SONAME of an ELF image, empty when it has none or the image is
// malformed.
std::string elfSoname(ByteView image);

}  // namespace lxsec

#endif  // LX_SECURITY_ELF_SIGNATURE_H

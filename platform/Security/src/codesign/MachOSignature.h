// One Mach-O code signature (the bytes LC_CODE_SIGNATURE points at): read
// it, then validate it against its slice.
#ifndef LX_SECURITY_MACHO_SIGNATURE_H
#define LX_SECURITY_MACHO_SIGNATURE_H

#include "CmsSignature.h"
#include "CodeDirectory.h"
#include "MachO.h"
#include "SuperBlob.h"

#include <functional>
#include <optional>
#include <vector>

namespace lxsec {

struct MachOSignature {
    SuperBlob blobs;
    std::vector<CodeDirectory> codeDirectories;  // slot 0 first, then the alternates
    std::vector<std::vector<uint8_t>> cdHashes;  // full digest of each, same order
    ByteView cms;                                // CMS DER; empty for ad-hoc signatures
    ByteView entitlements;                       // whole blob, header included; may be empty
    ByteView derEntitlements;
    std::optional<CmsDetails> cmsDetails;  // when cms is not empty

    bool adhoc() const { return cms.empty(); }
    const CodeDirectory& primary() const { return codeDirectories.front(); }
};

// Parses the SuperBlob, every CodeDirectory and the CMS (without checking
// any hash or signature).
OSStatus readMachOSignature(ByteView signature, MachOSignature& out);

struct MachOValidation {
    bool checkExecutable = true;  // hash the code pages
    bool checkResources = true;   // refuse a resource seal that cannot be checked
    bool strict = false;          // the code limit must end where the signature starts
    std::vector<X509*> anchors;
    // When set, the code pages are read through this (offsets within the
    // slice) instead of from the slice's bytes in memory.
    std::function<bool(uint64_t offset, size_t length, uint8_t* out)> readCode;
    bool singleThreaded = false;  // hash the pages on the calling thread only
};

// Validates `signature`. `slice` may be null when only the signature bytes
// are at hand; the page hashes and the code limit are then not checked.
// On success *chosen (when given) is the index of the CodeDirectory used.
OSStatus validateMachOSignature(const MachOSignature& signature, const MachOSlice* slice,
                                const MachOValidation& options, size_t* chosen = nullptr);

// The strongest CodeDirectory the signature authenticates: for signed code
// one that the CMS binds (slot 0 always, the others through Apple's cdhash
// attributes); for ad-hoc code any.
OSStatus boundCodeDirectories(const MachOSignature& signature, std::vector<bool>& bound);
size_t strongestCodeDirectory(const MachOSignature& signature, const std::vector<bool>& bound);

}  // namespace lxsec

#endif  // LX_SECURITY_MACHO_SIGNATURE_H

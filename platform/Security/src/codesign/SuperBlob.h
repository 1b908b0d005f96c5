// The embedded signature: a SuperBlob indexing typed blobs by slot.
// All code-signing structures are big-endian.
#ifndef LX_SECURITY_SUPERBLOB_H
#define LX_SECURITY_SUPERBLOB_H

#include "ByteView.h"

#include <Security/SecStatusCodes.h>

#include <cstdint>
#include <vector>

namespace lxsec {

namespace blobmagic {
inline constexpr uint32_t kEmbeddedSignature = 0xfade0cc0;
inline constexpr uint32_t kCodeDirectory = 0xfade0c02;
inline constexpr uint32_t kRequirements = 0xfade0c01;
inline constexpr uint32_t kEntitlements = 0xfade7171;
inline constexpr uint32_t kDerEntitlements = 0xfade7172;
inline constexpr uint32_t kCmsWrapper = 0xfade0b01;
}  // namespace blobmagic

namespace slot {
inline constexpr uint32_t kCodeDirectory = 0;
inline constexpr uint32_t kInfoPlist = 1;
inline constexpr uint32_t kRequirements = 2;
inline constexpr uint32_t kResourceDirectory = 3;
inline constexpr uint32_t kApplication = 4;
inline constexpr uint32_t kEntitlements = 5;
inline constexpr uint32_t kRepSpecific = 6;
inline constexpr uint32_t kDerEntitlements = 7;
inline constexpr uint32_t kAlternateCodeDirectories = 0x1000;
inline constexpr uint32_t kAlternateCodeDirectoryLimit = 5;
inline constexpr uint32_t kSignature = 0x10000;
}  // namespace slot

inline constexpr uint32_t kMaxSuperBlobEntries = 64;

struct Blob {
    uint32_t slot = 0;
    uint32_t magic = 0;
    ByteView bytes;  // the whole blob, header included
    // The blob's content after its 8-byte header.
    ByteView payload() const {
        ByteView p;
        bytes.tail(8, p);
        return p;
    }
};

struct SuperBlob {
    std::vector<Blob> blobs;
    const Blob* find(uint32_t slotType) const;
};

// Parses the SuperBlob at the start of `signature`: its magic, its length
// within the range, and every indexed blob lying inside it with a length of
// at least its header. A slot may appear once.
OSStatus parseSuperBlob(ByteView signature, SuperBlob& out);

}  // namespace lxsec

#endif  // LX_SECURITY_SUPERBLOB_H

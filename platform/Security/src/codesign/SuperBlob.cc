/*
 * Turns raw signature bytes into a list of blobs keyed by slot. The parser reads a 12-byte header
 * and then 8-byte index entries, and its duplicate test uses the same lookup that serves readers
 * of the result.
 */
#include "SuperBlob.h"

namespace lxsec {

const Blob* SuperBlob::find(uint32_t slotType) const {
    for (const Blob& blob : blobs)
        if (blob.slot == slotType) return &blob;
    return nullptr;
}

OSStatus parseSuperBlob(ByteView signature, SuperBlob& out) {
    out.blobs.clear();
    uint32_t magic, length, count;
    if (!signature.be32(0, magic) || !signature.be32(4, length) || !signature.be32(8, count))
        return errSecCSSignatureInvalid;
    if (magic != blobmagic::kEmbeddedSignature) return errSecCSSignatureInvalid;
    ByteView super;
    // Later reads go through `super`, cut to the declared length, so an offset is measured from
    // the SuperBlob's start and ends with it.
    if (!signature.sub(0, length, super) || count > kMaxSuperBlobEntries)
        return errSecCSSignatureInvalid;
    for (uint32_t i = 0; i < count; ++i) {
        // Entry 2 starts at 12 + 2 * 8 = 28, with its slot at 28 and its offset at 32.
        const uint64_t entry = 12 + uint64_t(i) * 8;
        Blob blob;
        uint32_t offset, blobLength;
        if (!super.be32(entry, blob.slot) || !super.be32(entry + 4, offset) ||
            !super.be32(offset, blob.magic) || !super.be32(uint64_t(offset) + 4, blobLength))
            return errSecCSSignatureInvalid;
        if (blobLength < 8 || !super.sub(offset, blobLength, blob.bytes))
            return errSecCSSignatureInvalid;
        if (out.find(blob.slot) != nullptr) return errSecCSSignatureInvalid;
        out.blobs.push_back(blob);
    }
    return errSecSuccess;
}

}  // namespace lxsec

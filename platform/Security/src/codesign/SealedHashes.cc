#include "SealedHashes.h"

#include "OpenSslRef.h"

#include <cstring>

namespace lxsec {
namespace {

bool isZero(const uint8_t* hash, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (hash[i] != 0) return false;
    return true;
}

bool hashMatches(EVP_MD_CTX* ctx, const EVP_MD* md, ByteView bytes, const uint8_t* expected,
                 size_t expectedLength) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length < expectedLength)
        return false;
    return std::memcmp(digest, expected, expectedLength) == 0;
}

}  // namespace

OSStatus verifyCodePages(const CodeDirectory& cd, ByteView code) {
    ByteView limited;
    if (!code.sub(0, cd.codeLimit, limited)) return errSecCSSignatureFailed;
    const EVP_MD* md = digestForHashType(cd.hashType);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || md == nullptr) return errSecCSInternalError;
    const uint64_t page = cd.pageSize() == 0 ? cd.codeLimit : cd.pageSize();
    for (uint32_t i = 0; i < cd.codeSlotCount; ++i) {
        const uint64_t start = uint64_t(i) * page;
        const uint64_t length = limited.size() - start < page ? limited.size() - start : page;
        ByteView bytes;
        if (!limited.sub(start, length, bytes)) return errSecCSSignatureFailed;
        if (!hashMatches(ctx.get(), md, bytes, cd.codeHash(i), cd.hashSize))
            return errSecCSSignatureFailed;
    }
    return errSecSuccess;
}

OSStatus verifySpecialSlots(const CodeDirectory& cd, const SuperBlob& blobs, bool& sealsResources) {
    const EVP_MD* md = digestForHashType(cd.hashType);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || md == nullptr) return errSecCSInternalError;
    for (uint32_t slotNumber : {slot::kRequirements, slot::kEntitlements, slot::kDerEntitlements}) {
        const Blob* blob = blobs.find(slotNumber);
        const bool covered = slotNumber <= cd.specialSlotCount;
        if (blob == nullptr) {
            if (covered && !isZero(cd.specialHash(slotNumber), cd.hashSize))
                return errSecCSSignatureFailed;
            continue;
        }
        if (!covered) return errSecCSSignatureFailed;
        if (!hashMatches(ctx.get(), md, blob->bytes, cd.specialHash(slotNumber), cd.hashSize))
            return errSecCSSignatureFailed;
    }
    if (slot::kInfoPlist <= cd.specialSlotCount &&
        !isZero(cd.specialHash(slot::kInfoPlist), cd.hashSize))
        return errSecCSInfoPlistFailed;
    sealsResources = slot::kResourceDirectory <= cd.specialSlotCount &&
                     !isZero(cd.specialHash(slot::kResourceDirectory), cd.hashSize);
    return errSecSuccess;
}

}  // namespace lxsec

/*
 * Recomputes the digests of code pages and signature blobs and compares them with the hashes a
 * CodeDirectory holds. Code pages take one of two routes: slices of a view already in memory, or
 * pieces pulled through a reader by one or two threads. Blobs from the SuperBlob are checked
 * separately, slot by slot. Each route builds its own digest context, so calls share no state.
 */
#include "SealedHashes.h"

#include "OpenSslPtr.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace lxsec {
namespace {

// An all-zero hash marks a special slot that seals nothing. A length of 0 also answers true.
bool isZero(const uint8_t* hash, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (hash[i] != 0) return false;
    return true;
}

// Only the first `expectedLength` bytes count, so a truncated hash works: 20 expected bytes are
// compared with the first 20 of a 32-byte digest. A digest shorter than that fails instead of
// being read past its end. The init call restarts `ctx`, whatever the previous use left in it.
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

// Hashes the pages [firstPage, firstPage + count) held in `bytes`.
bool pagesMatch(EVP_MD_CTX* ctx, const EVP_MD* md, const CodeDirectory& cd, uint64_t page,
                uint32_t firstPage, uint32_t count, ByteView bytes) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t start = uint64_t(i) * page;
        // The last page may be short: with 10000 bytes and pages of 4096, page 2 starts at 8192
        // and has 1808 bytes.
        const uint64_t length = bytes.size() - start < page ? bytes.size() - start : page;
        ByteView one;
        if (!bytes.sub(start, length, one) ||
            !hashMatches(ctx, md, one, cd.codeHash(firstPage + i), cd.hashSize))
            return false;
    }
    return true;
}

// How much code is read at a time when it is not in memory.
constexpr uint64_t kReadPieceSize = uint64_t(1) << 20;

}  // namespace

OSStatus verifyCodePages(const CodeDirectory& cd, ByteView code) {
    ByteView limited;
    // Cutting at the code limit first makes the last page end there, not at the end of `code`;
    // bytes after the limit stay out of its hash.
    if (!code.sub(0, cd.codeLimit, limited)) return errSecCSSignatureFailed;
    const EVP_MD* md = digestForHashType(cd.hashType);
    lx::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || md == nullptr) return errSecCSInternalError;
    // A page size of 0 means one page spanning the whole code up to the limit.
    const uint64_t page = cd.pageSize() == 0 ? cd.codeLimit : cd.pageSize();
    return pagesMatch(ctx.get(), md, cd, page, 0, cd.codeSlotCount, limited)
               ? errSecSuccess
               : errSecCSSignatureFailed;
}

namespace {

// Pages [firstPage, endPage) read through `read` in pieces, one running
// digest per page (a page may span pieces, or many pages fill one).
OSStatus verifyPageRange(const CodeDirectory& cd, uint32_t firstPage, uint32_t endPage,
                         const CodeReader& read) {
    const EVP_MD* md = digestForHashType(cd.hashType);
    // The context belongs to this call, so two ranges can be hashed on two threads at once.
    lx::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || md == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return errSecCSInternalError;
    const uint64_t page = cd.pageSize() == 0 ? cd.codeLimit : cd.pageSize();
    const uint64_t begin = uint64_t(firstPage) * page;
    const uint64_t end = std::min(uint64_t(endPage) * page, cd.codeLimit);
    if (begin >= end) return errSecSuccess;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(kReadPieceSize, end - begin)));
    uint32_t pageIndex = firstPage;
    uint64_t pageEnd = std::min(begin + page, end);
    for (uint64_t position = begin; position < end;) {
        const size_t length =
            static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - position));
        if (!read(position, length, buffer.data())) return errSecCSSignatureFailed;
        for (size_t offset = 0; offset < length;) {
            // Takes up to the end of the piece or of the page, whichever comes first. With
            // 4096-byte pages a full 1 MiB piece closes 256 pages; a 4 MiB page instead stays open
            // across four pieces.
            const size_t take = static_cast<size_t>(
                std::min<uint64_t>(length - offset, pageEnd - (position + offset)));
            if (EVP_DigestUpdate(ctx.get(), buffer.data() + offset, take) != 1)
                return errSecCSInternalError;
            offset += take;
            // The piece ran out inside a page: the digest keeps running and the next piece
            // continues it.
            if (position + offset != pageEnd) continue;
            uint8_t digest[EVP_MAX_MD_SIZE];
            unsigned int digestLength = 0;
            // The index is tested before codeHash() uses it. The closing init call, given no
            // digest type, restarts the context with the same algorithm for the next page.
            if (pageIndex >= endPage || EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 ||
                digestLength < cd.hashSize ||
                std::memcmp(digest, cd.codeHash(pageIndex), cd.hashSize) != 0 ||
                EVP_DigestInit_ex2(ctx.get(), nullptr, nullptr) != 1)
                return errSecCSSignatureFailed;
            ++pageIndex;
            pageEnd = std::min(pageEnd + page, end);
        }
        position += length;
    }
    // Slots left without code are refused: with 4096-byte pages, a limit of 8192 and three slots,
    // the loop ends at index 2, not 3.
    return pageIndex == endPage ? errSecSuccess : errSecCSSignatureFailed;
}

// Below this many pages a second thread costs more than it saves.
constexpr uint32_t kPagesWorthASecondThread = 1024;

}  // namespace

OSStatus verifyCodePages(const CodeDirectory& cd, uint64_t codeSize, const CodeReader& read,
                         bool singleThreaded) {
    if (cd.codeLimit > codeSize) return errSecCSSignatureFailed;
    const uint32_t pages = cd.codeSlotCount;
    if (singleThreaded || pages < kPagesWorthASecondThread)
        return verifyPageRange(cd, 0, pages, read);
    // The pages are independent: the second half is hashed on a thread of
    // its own while this one hashes the first.
    const uint32_t half = pages / 2;
    OSStatus second = errSecCSInternalError;
    std::thread worker;
    try {
        // With 3001 pages `half` is 1500: the worker takes pages 1500 to 3000 and this thread 0 to
        // 1499.
        worker = std::thread([&] { second = verifyPageRange(cd, half, pages, read); });
    } catch (const std::system_error&) {
        // The thread could not be started, so nothing has been hashed yet and this thread takes
        // the whole range.
        return verifyPageRange(cd, 0, pages, read);
    }
    const OSStatus first = verifyPageRange(cd, 0, half, read);
    // The worker writes `second` and uses locals by reference, so it must finish before the result
    // is read or the function returns.
    worker.join();
    return first != errSecSuccess ? first : second;
}

OSStatus verifySpecialSlots(const CodeDirectory& cd, const SuperBlob& blobs, bool& sealsResources) {
    const EVP_MD* md = digestForHashType(cd.hashType);
    lx::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || md == nullptr) return errSecCSInternalError;
    for (uint32_t slotNumber : {slot::kRequirements, slot::kEntitlements, slot::kDerEntitlements}) {
        const Blob* blob = blobs.find(slotNumber);
        // Slots above the count have no hash in the directory, so specialHash() is asked only for
        // covered ones.
        const bool covered = slotNumber <= cd.specialSlotCount;
        if (blob == nullptr) {
            if (covered && !isZero(cd.specialHash(slotNumber), cd.hashSize))
                return errSecCSSignatureFailed;
            continue;
        }
        // No hash vouches for this blob: with a count of 5, a DER entitlements blob in slot 7 is
        // refused.
        if (!covered) return errSecCSSignatureFailed;
        if (!hashMatches(ctx.get(), md, blob->bytes, cd.specialHash(slotNumber), cd.hashSize))
            return errSecCSSignatureFailed;
    }
    if (slot::kInfoPlist <= cd.specialSlotCount &&
        !isZero(cd.specialHash(slot::kInfoPlist), cd.hashSize))
        return errSecCSInfoPlistFailed;
    // Written only when the checks above pass; on an error the caller's value is left as it was.
    sealsResources = slot::kResourceDirectory <= cd.specialSlotCount &&
                     !isZero(cd.specialHash(slot::kResourceDirectory), cd.hashSize);
    return errSecSuccess;
}

}  // namespace lxsec

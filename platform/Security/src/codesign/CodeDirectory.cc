/*
 * Parses a CodeDirectory blob into a checked structure and maps its hash types to digests, lengths
 * and strengths. parseCodeDirectory reads the fixed header, then the fields that depend on the
 * version, and last the hash table, whose slot count can be checked only once the final code limit
 * is known. The resulting views refer to the input blob, so its storage must outlive the
 * CodeDirectory.
 */
#include "CodeDirectory.h"

#include "SuperBlob.h"

namespace lxsec {
namespace {

// Offsets of the fields in the CodeDirectory header.
constexpr uint64_t kOffVersion = 8;
constexpr uint64_t kOffFlags = 12;
constexpr uint64_t kOffHashOffset = 16;
constexpr uint64_t kOffIdentOffset = 20;
constexpr uint64_t kOffSpecialSlots = 24;
constexpr uint64_t kOffCodeSlots = 28;
constexpr uint64_t kOffCodeLimit = 32;
constexpr uint64_t kOffHashSize = 36;
constexpr uint64_t kOffHashType = 37;
constexpr uint64_t kOffPlatform = 38;
constexpr uint64_t kOffPageSize = 39;
constexpr uint64_t kOffScatter = 44;       // from 0x20100
constexpr uint64_t kOffTeam = 48;          // from 0x20200
constexpr uint64_t kOffCodeLimit64 = 56;   // from 0x20300
constexpr uint64_t kOffExecSegFlags = 80;  // from 0x20400
constexpr uint64_t kOffRuntime = 88;       // from 0x20500

// Lowest versions whose header carries each group of fields. The tests add up: version 0x20400
// reads scatter, team, 64-bit limit and exec segment flags, but not the runtime version.
constexpr uint32_t kVersionScatter = 0x20100;
constexpr uint32_t kVersionTeam = 0x20200;
constexpr uint32_t kVersionCodeLimit64 = 0x20300;
constexpr uint32_t kVersionExecSeg = 0x20400;
constexpr uint32_t kVersionRuntime = 0x20500;

// Fields newer than the blob's version keep their defaults. cd.codeLimit must already hold the
// 32-bit limit, because a nonzero 64-bit limit replaces it here and a zero one leaves it standing.
OSStatus readVersionedFields(ByteView blob, CodeDirectory& cd) {
    if (cd.version >= kVersionScatter) {
        uint32_t scatter;
        if (!blob.be32(kOffScatter, scatter)) return errSecCSSignatureInvalid;
        // Scatter vectors were never produced for Mach-O; refuse rather than
        // hash a layout we do not read.
        if (scatter != 0) return errSecCSSignatureUnsupported;
    }
    if (cd.version >= kVersionTeam) {
        uint32_t teamOffset;
        if (!blob.be32(kOffTeam, teamOffset)) return errSecCSSignatureInvalid;
        // Offset 0 means there is no team, which leaves teamId empty.
        if (teamOffset != 0 && !blob.cString(teamOffset, kMaxIdentifierLength, cd.teamId))
            return errSecCSSignatureInvalid;
    }
    if (cd.version >= kVersionCodeLimit64) {
        uint64_t limit64;
        if (!blob.be64(kOffCodeLimit64, limit64)) return errSecCSSignatureInvalid;
        if (limit64 != 0) cd.codeLimit = limit64;
    }
    if (cd.version >= kVersionExecSeg && !blob.be64(kOffExecSegFlags, cd.execSegmentFlags))
        return errSecCSSignatureInvalid;
    if (cd.version >= kVersionRuntime && !blob.be32(kOffRuntime, cd.runtimeVersion))
        return errSecCSSignatureInvalid;
    return errSecSuccess;
}

// hashOffset points at code slot 0, and the special slots lie in front of it. With 5 special slots
// of 32 bytes and hashOffset 400, the table starts at 240, and special slot 1 is at 240 + (5 - 1)
// * 32 = 368, right before the code slots.
OSStatus readHashTable(ByteView blob, uint32_t hashOffset, CodeDirectory& cd) {
    if (cd.specialSlotCount > kMaxSpecialSlots) return errSecCSSignatureInvalid;
    uint64_t specialBytes = uint64_t(cd.specialSlotCount) * cd.hashSize;
    uint64_t codeBytes, tableBytes;
    // Without the first test the subtraction below could wrap. The checked arithmetic does the
    // same for the table size.
    if (specialBytes > hashOffset || !checkedMul(cd.codeSlotCount, cd.hashSize, codeBytes) ||
        !checkedAdd(specialBytes, codeBytes, tableBytes))
        return errSecCSSignatureInvalid;
    if (!blob.sub(hashOffset - specialBytes, tableBytes, cd.hashTable))
        return errSecCSSignatureInvalid;
    // A page size of 0 means one slot for the whole code, or none if the code is empty. Otherwise
    // the count is rounded up: a limit of 10000 with 4096-byte pages needs 2 + 1 = 3 slots.
    // Testing the remainder avoids the overflow that adding page - 1 could cause.
    const uint64_t page = cd.pageSize();
    uint64_t expected;
    if (page == 0) expected = cd.codeLimit == 0 ? 0 : 1;
    else expected = cd.codeLimit / page + (cd.codeLimit % page != 0 ? 1 : 0);
    return expected == cd.codeSlotCount ? errSecSuccess : errSecCSSignatureInvalid;
}

}  // namespace

// Fetched once and kept for the process: the EVP_sha*() objects would be
// fetched again on every digest initialisation, once per code page.
const EVP_MD* digestForHashType(uint8_t hashType) {
    // An algorithm the loaded providers do not offer stays null for the life of the process, and
    // parseCodeDirectory then reports it as an unsupported digest.
    static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    static const EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA2-384", nullptr);
    switch (hashType) {
    case hashtype::kSha1:
        return sha1;
    case hashtype::kSha256:
    case hashtype::kSha256Truncated:
        return sha256;
    case hashtype::kSha384:
        return sha384;
    default:
        return nullptr;
    }
}

size_t hashLengthForHashType(uint8_t hashType) {
    switch (hashType) {
    case hashtype::kSha1:
        return 20;
    case hashtype::kSha256:
        return 32;
    case hashtype::kSha256Truncated:
        return 20;
    case hashtype::kSha384:
        return 48;
    default:
        return 0;
    }
}

// The rank does not follow the numeric type: truncated SHA-256 is type 3 but ranks below full
// SHA-256, type 2.
int hashTypeStrength(uint8_t hashType) {
    switch (hashType) {
    case hashtype::kSha1:
        return 1;
    case hashtype::kSha256Truncated:
        return 2;
    case hashtype::kSha256:
        return 3;
    case hashtype::kSha384:
        return 4;
    default:
        return 0;
    }
}

// Works on a local copy, so `out` changes only when the whole blob has passed.
OSStatus parseCodeDirectory(ByteView blob, CodeDirectory& out) {
    CodeDirectory cd;
    cd.bytes = blob;
    uint32_t magic, length, hashOffset, identOffset, codeLimit32;
    if (!blob.be32(0, magic) || !blob.be32(4, length) || magic != blobmagic::kCodeDirectory ||
        length != blob.size())
        return errSecCSSignatureInvalid;
    if (!blob.be32(kOffVersion, cd.version) || !blob.be32(kOffFlags, cd.flags) ||
        !blob.be32(kOffHashOffset, hashOffset) || !blob.be32(kOffIdentOffset, identOffset) ||
        !blob.be32(kOffSpecialSlots, cd.specialSlotCount) ||
        !blob.be32(kOffCodeSlots, cd.codeSlotCount) || !blob.be32(kOffCodeLimit, codeLimit32) ||
        !blob.u8(kOffHashSize, cd.hashSize) || !blob.u8(kOffHashType, cd.hashType) ||
        !blob.u8(kOffPlatform, cd.platform) || !blob.u8(kOffPageSize, cd.pageSizeLog2))
        return errSecCSSignatureInvalid;
    // The lower bound is inclusive and the upper one exclusive: 0x20001 is accepted, 0x2F000 is
    // not.
    if (cd.version < kCodeDirectoryEarliestVersion ||
        cd.version >= kCodeDirectoryCompatibilityLimit)
        return errSecCSSignatureUnsupported;
    // Must come before the size check: an unknown type has hash length 0, which a hashSize of 0
    // would match.
    if (digestForHashType(cd.hashType) == nullptr) return errSecCSUnsupportedDigestAlgorithm;
    if (cd.hashSize != hashLengthForHashType(cd.hashType)) return errSecCSSignatureInvalid;
    // Apart from 0, the exponent must lie in 9 to 24, meaning pages of 512 bytes to 16 MiB.
    if (cd.pageSizeLog2 != 0 && (cd.pageSizeLog2 < 9 || cd.pageSizeLog2 > kMaxPageSizeLog2))
        return errSecCSSignatureInvalid;
    cd.codeLimit = codeLimit32;
    if (!blob.cString(identOffset, kMaxIdentifierLength, cd.identifier) || cd.identifier.empty())
        return errSecCSSignatureInvalid;
    OSStatus status = readVersionedFields(blob, cd);
    if (status != errSecSuccess) return status;
    status = readHashTable(blob, hashOffset, cd);
    if (status != errSecSuccess) return status;
    out = cd;
    return errSecSuccess;
}

// Returns the untruncated digest, so a truncated SHA-256 directory still yields 32 bytes and
// callers shorten it where needed. An empty vector means that hashing failed.
std::vector<uint8_t> codeDirectoryHash(const CodeDirectory& cd) {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(cd.bytes.data(), cd.bytes.size(), digest.data(), &length,
                   digestForHashType(cd.hashType), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

}  // namespace lxsec

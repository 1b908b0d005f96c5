// The CodeDirectory: what a signature seals (page hashes, special slots)
// and who it names (identifier, team).
#ifndef LX_SECURITY_CODE_DIRECTORY_H
#define LX_SECURITY_CODE_DIRECTORY_H

#include "ByteView.h"

#include <Security/SecStatusCodes.h>

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lxsec {

namespace hashtype {
inline constexpr uint8_t kSha1 = 1;
inline constexpr uint8_t kSha256 = 2;
inline constexpr uint8_t kSha256Truncated = 3;
inline constexpr uint8_t kSha384 = 4;
}  // namespace hashtype

inline constexpr uint32_t kCodeDirectoryEarliestVersion = 0x20001;
inline constexpr uint32_t kCodeDirectoryCompatibilityLimit = 0x2F000;
inline constexpr size_t kMaxIdentifierLength = 4096;
inline constexpr uint32_t kMaxSpecialSlots = 64;
inline constexpr uint8_t kMaxPageSizeLog2 = 24;

// The digest algorithm behind a hash type, or null for an unknown type.
const EVP_MD* digestForHashType(uint8_t hashType);
// The length of the hashes a type stores (the truncated SHA-256 keeps 20).
size_t hashLengthForHashType(uint8_t hashType);
// Higher is stronger; 0 for an unknown type.
int hashTypeStrength(uint8_t hashType);

struct CodeDirectory {
    ByteView bytes;  // the whole blob: what the cdhash and the CMS cover
    uint32_t version = 0;
    uint32_t flags = 0;
    uint8_t hashType = 0;
    uint8_t hashSize = 0;
    uint8_t platform = 0;
    uint8_t pageSizeLog2 = 0;
    uint32_t specialSlotCount = 0;
    uint32_t codeSlotCount = 0;
    uint64_t codeLimit = 0;
    uint64_t execSegmentFlags = 0;
    uint32_t runtimeVersion = 0;
    std::string identifier;
    std::string teamId;  // empty when absent
    ByteView hashTable;  // special slots (in reverse) followed by code slots

    // The hash of code page `index` (0-based).
    const uint8_t* codeHash(uint32_t index) const {
        return hashTable.data() + (uint64_t(specialSlotCount) + index) * hashSize;
    }
    // The hash of special slot `slotNumber` (1-based).
    const uint8_t* specialHash(uint32_t slotNumber) const {
        return hashTable.data() + (uint64_t(specialSlotCount) - slotNumber) * hashSize;
    }
    // 0 for a single page spanning the whole code limit.
    uint64_t pageSize() const { return pageSizeLog2 == 0 ? 0 : uint64_t(1) << pageSizeLog2; }
};

// Parses and checks a CodeDirectory blob: version range, the hash type and
// its size, the identifier and team texts, the hash table inside the blob,
// and a code-slot count that matches the code limit and page size.
OSStatus parseCodeDirectory(ByteView blob, CodeDirectory& out);

// The full digest of the CodeDirectory bytes with its own hash type.
std::vector<uint8_t> codeDirectoryHash(const CodeDirectory& cd);

}  // namespace lxsec

#endif  // LX_SECURITY_CODE_DIRECTORY_H

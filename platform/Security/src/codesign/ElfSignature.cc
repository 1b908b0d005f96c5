#include "ElfSignature.h"

#include "CmsSignature.h"

#include <cstring>

namespace lxsec {
namespace {

// 12 descriptor bytes plus 28 magic bytes: 40.
constexpr size_t kTrailerSize = kElfSignatureDescriptorSize + kElfSignatureMagicSize;
constexpr uint32_t kSectionDynamic = 6;
constexpr int64_t kDynamicNull = 0;
constexpr int64_t kDynamicSoname = 14;
constexpr uint32_t kMaxSections = 65535;
constexpr uint64_t kMaxDynamicEntries = 1u << 16;
constexpr size_t kMaxSonameLength = 4096;

// The layout of one ELF class and byte order.
struct ElfFormat {
    bool wide = false;
    bool bigEndian = false;
};

// Widens a field of type T to 64 bits without sign extension, so callers handle both ELF classes
// alike. On failure `value` is left unset.
template <typename T>
bool readWord(ByteView view, const ElfFormat& format, uint64_t offset, uint64_t& value) {
    T v;
    if (!view.number(offset, format.bigEndian, v)) return false;
    value = v;
    return true;
}

// A field that is 32-bit in ELFCLASS32 and 64-bit in ELFCLASS64.
bool readAddress(ByteView view, const ElfFormat& format, uint64_t offset, uint64_t& value) {
    return format.wide ? readWord<uint64_t>(view, format, offset, value)
                       : readWord<uint32_t>(view, format, offset, value);
}

struct Section {
    uint32_t type = 0;
    // For a dynamic section, the index of the section holding its strings.
    uint32_t link = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

bool readSection(ByteView image, const ElfFormat& f, uint64_t at, Section& s) {
    uint64_t type, link;
    // sh_type at 4; sh_offset, sh_size, sh_link after sh_flags and sh_addr.
    if (!readWord<uint32_t>(image, f, at + 4, type)) return false;
    s.type = static_cast<uint32_t>(type);
    // Flags and address are 4 bytes each in the 32-bit class and 8 in the 64-bit one, which moves
    // the offset field from 8 + 4 + 4 = 16 to 8 + 8 + 8 = 24.
    const uint64_t offsetField = f.wide ? 24 : 16;
    const uint64_t sizeField = f.wide ? 32 : 20;
    const uint64_t linkField = f.wide ? 40 : 24;
    if (!readAddress(image, f, at + offsetField, s.offset) ||
        !readAddress(image, f, at + sizeField, s.size) ||
        !readWord<uint32_t>(image, f, at + linkField, link))
        return false;
    s.link = static_cast<uint32_t>(link);
    return true;
}

bool sectionAt(ByteView image, const ElfFormat& f, uint64_t table, uint64_t entrySize,
               uint32_t count, uint32_t index, Section& s) {
    uint64_t at;
    // The index is tested before use because it may come from a section's link field. Count and
    // entry size are 16-bit header values, so the product fits in 64 bits and only the addition
    // can overflow. A table at 1000 with 64-byte entries puts index 3 at 1192.
    return index < count && checkedAdd(table, uint64_t(index) * entrySize, at) &&
           readSection(image, f, at, s);
}

std::string sonameFromDynamic(ByteView image, const ElfFormat& f, const Section& dynamic,
                              const Section& strings) {
    ByteView entries, table;
    // Cutting both sections out first confines later reads to them, so a name offset cannot reach
    // outside the string table.
    if (!image.sub(dynamic.offset, dynamic.size, entries) ||
        !image.sub(strings.offset, strings.size, table))
        return {};
    const uint64_t entrySize = f.wide ? 16 : 8;
    // A partial entry at the end is ignored: 40 bytes of 16-byte entries count as 2.
    const uint64_t count = entries.size() / entrySize;
    for (uint64_t i = 0; i < count && i < kMaxDynamicEntries; ++i) {
        uint64_t tag, value;
        // An entry is a tag followed by a value of equal width, so the value starts halfway
        // through.
        if (!readAddress(entries, f, i * entrySize, tag) ||
            !readAddress(entries, f, i * entrySize + entrySize / 2, value))
            return {};
        if (static_cast<int64_t>(tag) == kDynamicNull) break;
        if (static_cast<int64_t>(tag) == kDynamicSoname) {
            std::string name;
            // The value is an offset into the string table. The first soname entry settles the
            // result, even if its string cannot be read.
            return table.cString(value, kMaxSonameLength, name) ? name : std::string();
        }
    }
    return {};
}

}  // namespace

bool isElf(ByteView file) {
    return file.size() >= 4 && std::memcmp(file.data(),
                                           "\x7f"
                                           "ELF",
                                           4) == 0;
}

bool hasElfSignatureTrailer(ByteView file) {
    // The size test comes first so that the subtraction cannot wrap.
    return file.size() >= kElfSignatureMagicSize &&
           std::memcmp(file.data() + file.size() - kElfSignatureMagicSize, kElfSignatureMagic,
                       kElfSignatureMagicSize) == 0;
}

OSStatus parseElfSignature(ByteView file, ElfSignature& out) {
    // Only a missing magic means unsigned. Once it is present, a malformed descriptor is an
    // invalid signature, so damage there is not mistaken for an unsigned file.
    if (!hasElfSignatureTrailer(file)) return errSecCSUnsigned;
    ByteView descriptor;
    if (!file.sub(file.size() - kTrailerSize, kElfSignatureDescriptorSize, descriptor))
        return errSecCSSignatureInvalid;
    const uint8_t* d = descriptor.data();
    // algo, hash, signer_len, key_id_len and the padding are unused for
    // PKCS #7 and must stay zero.
    if (d[0] != 0 || d[1] != 0 || d[2] != kElfSignatureIdPkcs7 || d[3] != 0 || d[4] != 0 ||
        d[5] != 0 || d[6] != 0 || d[7] != 0)
        return errSecCSSignatureInvalid;
    uint32_t cmsLength;
    descriptor.be32(8, cmsLength);
    const uint64_t beforeTrailer = file.size() - kTrailerSize;
    // Bounding the length here keeps the next subtraction from wrapping. For a 1000-byte file with
    // a 300-byte CMS, 960 bytes precede the trailer, the signed part is 0 to 659 and the CMS 660
    // to 959.
    if (cmsLength == 0 || cmsLength > kMaxCmsSize || cmsLength > beforeTrailer)
        return errSecCSSignatureInvalid;
    const uint64_t signedLength = beforeTrailer - cmsLength;
    if (!file.sub(0, signedLength, out.signedBytes) || !file.sub(signedLength, cmsLength, out.cms))
        return errSecCSSignatureInvalid;
    return errSecSuccess;
}

std::vector<uint8_t> elfSignatureTrailer(uint32_t cmsLength) {
    std::vector<uint8_t> trailer(kTrailerSize, 0);
    trailer[2] = kElfSignatureIdPkcs7;
    for (int i = 0; i < 4; ++i) trailer[8 + i] = static_cast<uint8_t>(cmsLength >> (24 - 8 * i));
    std::memcpy(trailer.data() + kElfSignatureDescriptorSize, kElfSignatureMagic,
                kElfSignatureMagicSize);
    return trailer;
}

std::string elfSoname(ByteView image) {
    uint8_t elfClass, dataEncoding;
    if (!isElf(image) || !image.u8(4, elfClass) || !image.u8(5, dataEncoding)) return {};
    if ((elfClass != 1 && elfClass != 2) || (dataEncoding != 1 && dataEncoding != 2)) return {};
    ElfFormat f{elfClass == 2, dataEncoding == 2};
    uint64_t table, entrySize, count;
    const uint64_t tableField = f.wide ? 40 : 32;
    const uint64_t entrySizeField = f.wide ? 58 : 46;
    if (!readAddress(image, f, tableField, table) ||
        !readWord<uint16_t>(image, f, entrySizeField, entrySize) ||
        !readWord<uint16_t>(image, f, entrySizeField + 2, count))
        return {};
    if (entrySize < (f.wide ? 64u : 40u) || count > kMaxSections) return {};
    for (uint32_t i = 0; i < count; ++i) {
        Section dynamic, strings;
        if (!sectionAt(image, f, table, entrySize, static_cast<uint32_t>(count), i, dynamic))
            return {};
        if (dynamic.type != kSectionDynamic) continue;
        if (!sectionAt(image, f, table, entrySize, static_cast<uint32_t>(count), dynamic.link,
                       strings))
            return {};
        return sonameFromDynamic(image, f, dynamic, strings);
    }
    return {};
}

}  // namespace lxsec

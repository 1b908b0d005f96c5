#include "MachO.h"

namespace lxsec {
namespace {

// Magics are compared after a big-endian read, so the plain values mean a big-endian image and the
// swapped "Cigam" values a little-endian one: bytes CF FA ED FE read as 0xcffaedfe.
constexpr uint32_t kMachMagic32 = 0xfeedface;
constexpr uint32_t kMachMagic64 = 0xfeedfacf;
constexpr uint32_t kMachCigam32 = 0xcefaedfe;
constexpr uint32_t kMachCigam64 = 0xcffaedfe;
constexpr uint32_t kFatMagic32 = 0xcafebabe;
constexpr uint32_t kFatMagic64 = 0xcafebabf;
constexpr uint32_t kLoadCommandCodeSignature = 0x1d;
// A flag or-ed into the 32-bit CPU type: 7 becomes 0x01000007 for x86_64 and 12 becomes 0x0100000c
// for arm64.
constexpr uint32_t kCpuArch64 = 0x01000000;
constexpr uint32_t kCpuTypeX86 = 7;
constexpr uint32_t kCpuTypeArm = 12;
constexpr uint32_t kCpuTypePowerPc = 18;
constexpr uint32_t kCpuSubtypeMask = 0x00ffffff;
constexpr uint32_t kCpuSubtypeArm64e = 2;

bool isThinMagic(uint32_t magic) {
    return magic == kMachMagic32 || magic == kMachMagic64 || magic == kMachCigam32 ||
           magic == kMachCigam64;
}

OSStatus parseLoadCommands(ByteView image, bool bigEndian, uint64_t commandsOffset, uint32_t count,
                           uint32_t totalSize, MachOSlice& slice) {
    ByteView commands;
    if (count > kMaxLoadCommands || !image.sub(commandsOffset, totalSize, commands))
        return errSecCSBadObjectFormat;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t cmd, cmdSize;
        if (!commands.number(offset, bigEndian, cmd) ||
            !commands.number(offset + 4, bigEndian, cmdSize))
            return errSecCSBadObjectFormat;
        if (cmdSize < 8 || cmdSize % 4 != 0 || !commands.contains(offset, cmdSize))
            return errSecCSBadObjectFormat;
        if (cmd == kLoadCommandCodeSignature) {
            // A second signature command would let two readers disagree.
            if (slice.hasSignature || cmdSize < 16) return errSecCSBadObjectFormat;
            CodeSignatureCommand sc;
            if (!commands.number(offset + 8, bigEndian, sc.dataOffset) ||
                !commands.number(offset + 12, bigEndian, sc.dataSize))
                return errSecCSBadObjectFormat;
            slice.hasSignature = true;
            slice.signatureCommand = sc;
        }
        offset += cmdSize;
    }
    return errSecSuccess;
}

OSStatus parseHeader(ByteView image, MachOSlice& slice, const RangeLoader& load) {
    const uint64_t headerBytes = image.size() < 32 ? image.size() : 32;
    if (load && !load(0, headerBytes)) return errSecCSBadObjectFormat;
    uint32_t magic;
    if (!image.be32(0, magic) || !isThinMagic(magic)) return errSecCSBadObjectFormat;
    const bool bigEndian = magic == kMachMagic32 || magic == kMachMagic64;
    const bool wide = magic == kMachMagic64 || magic == kMachCigam64;
    uint32_t ncmds, sizeofcmds;
    if (!image.number(4, bigEndian, slice.cpuType) ||
        !image.number(8, bigEndian, slice.cpuSubtype) ||
        !image.number(12, bigEndian, slice.fileType) || !image.number(16, bigEndian, ncmds) ||
        !image.number(20, bigEndian, sizeofcmds))
        return errSecCSBadObjectFormat;
    const uint64_t headerSize = wide ? 32 : 28;
    if (load && !load(headerSize, sizeofcmds)) return errSecCSBadObjectFormat;
    slice.hasSignature = false;
    return parseLoadCommands(image, bigEndian, headerSize, ncmds, sizeofcmds, slice);
}

OSStatus parseThin(ByteView file, uint64_t offset, uint64_t size, MachOSlice& slice,
                   const RangeLoader& load) {
    ByteView image;
    if (!file.sub(offset, size, image)) return errSecCSBadObjectFormat;
    RangeLoader loadInSlice;
    if (load) loadInSlice = [&](uint64_t at, uint64_t length) { return load(offset + at, length); };
    OSStatus status = parseHeader(image, slice, loadInSlice);
    if (status != errSecSuccess) return status;
    slice.offsetInFile = offset;
    slice.bytes = image;
    if (slice.hasSignature) {
        const CodeSignatureCommand& sc = slice.signatureCommand;
        if (sc.dataSize > kMaxSignatureSize ||
            !image.sub(sc.dataOffset, sc.dataSize, slice.signature) ||
            (loadInSlice && !loadInSlice(sc.dataOffset, sc.dataSize)))
            return errSecCSBadObjectFormat;
    }
    return errSecSuccess;
}

// The fat header and its table are read big-endian whatever the byte order of the slices. If a
// later entry fails, the slices already pushed stay in `out`, so its content counts only on
// success.
OSStatus parseFat(ByteView file, uint32_t magic, MachOFile& out, const RangeLoader& load) {
    const bool wide = magic == kFatMagic64;
    uint32_t count;
    if (!file.be32(4, count) || count == 0 || count > kMaxFatArchitectures)
        return errSecCSBadObjectFormat;
    const uint64_t entrySize = wide ? 32 : 20;
    // The count has been capped by now, which keeps this product small: two narrow entries need 8
    // + 2 * 20 = 48 bytes, two wide ones 72.
    if (load && !load(0, 8 + count * entrySize)) return errSecCSBadObjectFormat;
    out.fat = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = 8 + i * entrySize;
        uint32_t cpuType, cpuSubtype;
        uint64_t offset, size;
        if (!file.be32(entry, cpuType) || !file.be32(entry + 4, cpuSubtype))
            return errSecCSBadObjectFormat;
        if (wide) {
            if (!file.be64(entry + 8, offset) || !file.be64(entry + 16, size))
                return errSecCSBadObjectFormat;
        } else {
            uint32_t offset32, size32;
            if (!file.be32(entry + 8, offset32) || !file.be32(entry + 12, size32))
                return errSecCSBadObjectFormat;
            offset = offset32;
            size = size32;
        }
        MachOSlice slice;
        OSStatus status = parseThin(file, offset, size, slice, load);
        if (status != errSecSuccess) return status;
        // The table and the slice's own header must name the same CPU type, or a choice made from
        // one would not fit the other.
        if (slice.cpuType != cpuType) return errSecCSBadObjectFormat;
        out.slices.push_back(slice);
    }
    return errSecSuccess;
}

}  // namespace

bool looksLikeMachO(ByteView file) {
    uint32_t magic;
    if (!file.be32(0, magic)) return false;
    if (isThinMagic(magic)) return true;
    if (magic != kFatMagic32 && magic != kFatMagic64) return false;
    // Java class files share 0xcafebabe; their next word (the class-file
    // version, 45 or more) is above any architecture count we accept.
    uint32_t count;
    // A class file of version 52 has 52 as its second word, which exceeds 32 and is turned down.
    return file.be32(4, count) && count > 0 && count <= kMaxFatArchitectures;
}

OSStatus parseMachOHeader(ByteView image, MachOSlice& slice) {
    return parseHeader(image, slice, RangeLoader());
}

OSStatus parseMachO(ByteView file, MachOFile& out, const RangeLoader& load) {
    out = MachOFile();
    uint32_t magic;
    // Eight bytes hold the magic and the architecture count, which parseFat reads before it loads
    // the table.
    if ((load && !load(0, file.size() < 8 ? file.size() : 8)) || !file.be32(0, magic))
        return errSecCSBadObjectFormat;
    if (magic == kFatMagic32 || magic == kFatMagic64) return parseFat(file, magic, out, load);
    MachOSlice slice;
    OSStatus status = parseThin(file, 0, file.size(), slice, load);
    if (status != errSecSuccess) return status;
    out.slices.push_back(slice);
    return errSecSuccess;
}

std::string architectureName(uint32_t cpuType, uint32_t cpuSubtype) {
    switch (cpuType) {
    case kCpuTypeX86:
        return "i386";
    case kCpuTypeX86 | kCpuArch64:
        return "x86_64";
    case kCpuTypeArm:
        return "arm";
    case kCpuTypeArm | kCpuArch64:
        return (cpuSubtype & kCpuSubtypeMask) == kCpuSubtypeArm64e ? "arm64e" : "arm64";
    case kCpuTypePowerPc:
        return "ppc";
    case kCpuTypePowerPc | kCpuArch64:
        return "ppc64";
    default:
        return std::to_string(cpuType);
    }
}

// Fixed when compiled, not asked of the running system. It gives "arm64", which does not equal the
// "arm64e" that architectureName gives for that subtype.
const char* hostArchitectureName() {
#if defined(__aarch64__)
    return "arm64";
#else
    return "x86_64";
#endif
}

}  // namespace lxsec

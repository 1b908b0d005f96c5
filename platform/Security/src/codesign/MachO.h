// Mach-O containers: thin files and universal (fat) files with 32- or
// 64-bit architecture tables, and the LC_CODE_SIGNATURE of each slice.
#ifndef LX_SECURITY_MACHO_H
#define LX_SECURITY_MACHO_H

#include "ByteView.h"

#include <Security/SecStatusCodes.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lxsec {

// Below the first Java class-file version (45), which shares the fat magic.
inline constexpr uint32_t kMaxFatArchitectures = 32;
inline constexpr uint32_t kMaxLoadCommands = 65536;
inline constexpr uint64_t kMaxSignatureSize = uint64_t(256) << 20;

struct CodeSignatureCommand {
    uint32_t dataOffset = 0;  // from the start of the slice
    uint32_t dataSize = 0;
};

struct MachOSlice {
    uint32_t cpuType = 0;
    uint32_t cpuSubtype = 0;
    uint32_t fileType = 0;
    uint64_t offsetInFile = 0;
    ByteView bytes;  // the whole slice
    bool hasSignature = false;
    CodeSignatureCommand signatureCommand;
    ByteView signature;  // the bytes LC_CODE_SIGNATURE points at
};

struct MachOFile {
    bool fat = false;
    std::vector<MachOSlice> slices;
};

// True when `file` begins with a Mach-O or universal magic number.
bool looksLikeMachO(ByteView file);

// Parses the header and load commands of one thin image. The view may hold
// only the header and load commands (as far as sizeofcmds reaches); the
// signature range is not checked against it.
OSStatus parseMachOHeader(ByteView image, MachOSlice& slice);

// Makes [offset, offset + length) of the file readable before it is parsed
// (see FileSnapshot::load); false when it cannot.
using RangeLoader = std::function<bool(uint64_t offset, uint64_t length)>;

// Parses a whole thin or universal file: every slice, its load commands and
// its signature range, all inside the file. With `load`, each range is
// loaded before it is read; code pages are not.
OSStatus parseMachO(ByteView file, MachOFile& out, const RangeLoader& load = RangeLoader());

// "x86_64", "arm64", "i386", ... or the CPU type in decimal.
std::string architectureName(uint32_t cpuType, uint32_t cpuSubtype);

// The architecture of this machine, by the same names: the slice of a
// universal file that a check of one architecture takes when present.
const char* hostArchitectureName();

}  // namespace lxsec

#endif  // LX_SECURITY_MACHO_H

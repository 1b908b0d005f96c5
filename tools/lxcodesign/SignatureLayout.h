// What a file's code signature is made of, slice by slice: the facts a
// developer reads off a signature (CodeDirectory version, flags, hash type,
// page size, cdhash, CMS size, signing and time-stamp times), read with the
// Security layer's own parsers. Nothing is validated here.
#ifndef LXCODESIGN_SIGNATURE_LAYOUT_H
#define LXCODESIGN_SIGNATURE_LAYOUT_H

#include <Security/SecStatusCodes.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "RequirementText.h"

namespace lxcodesign {

struct CodeDirectoryFacts {
    uint32_t version = 0;
    uint32_t flags = 0;
    uint8_t hashType = 0;
    uint8_t hashSize = 0;
    uint64_t pageSize = 0;  // 0: one page over the whole code limit
    uint32_t codeSlots = 0;
    uint32_t specialSlots = 0;
    uint64_t codeLimit = 0;
    std::string identifier;
    std::string teamId;
    std::string cdHash;           // hex; the first 20 bytes of the digest, as signatures name it
    std::string cdHashSha256;     // hex; SHA-256 of the whole CodeDirectory blob
    uint64_t offset = 0;          // of the blob, from the start of the file
    uint64_t size = 0;            // of the blob, header included
    uint32_t runtimeVersion = 0;  // 0x20500 and later: the SDK the code was built for; 0 none
    std::string infoPlistHash;    // special slot 1 in hex; "" when empty (nothing bound)
    std::string resourcesHash;    // special slot 3 in hex; "" when no resources are sealed
};

struct SliceFacts {
    std::string architecture;
    OSStatus status = errSecSuccess;  // reading the signature; errSecCSUnsigned: none
    bool adhoc = false;
    std::vector<CodeDirectoryFacts> codeDirectories;  // slot 0 first, then the alternates
    uint64_t signatureSize = 0;                       // bytes of the CMS signature; 0 for ad-hoc
    std::optional<time_t> signingTime;
    std::optional<time_t> timeStamp;
    bool timeStampTrusted = false;  // its authority chains to the anchors: the chain is judged then
    std::string entitlements;       // the entitlements blob's XML, "" without one
    bool hasRequirements = false;   // a requirements blob (slot 2) is present
    std::vector<RequirementEntry> requirements;
    std::string requirementsError;  // why the set could not be read
};

struct FileFacts {
    std::string
        format;  // "Mach-O thin (arm64)", "Mach-O universal (x86_64 arm64)", "ELF", "generic"
    OSStatus status = errSecSuccess;  // opening and parsing the container
    std::vector<SliceFacts> slices;   // one per architecture; one for an ELF file
    size_t describedSlice = 0;        // the one a signature check of one architecture uses
};

// errSecCSStaticCodeNotFound when `path` is no regular file that can be read.
// `anchorsPath` (a PEM file) decides whether a time-stamp token is trusted.
OSStatus ReadFileFacts(const std::string& path, FileFacts& out,
                       const std::string& anchorsPath = "");

// "none", "unreadable", "adhoc" or "cms".
const char* SignatureKind(const SliceFacts& slice);

// "sha256", "sha1", ...
std::string HashTypeName(uint8_t hashType);

// "14.2.0" for the CodeDirectory's runtime version 0x000e0200.
std::string VersionText(uint32_t version);

}  // namespace lxcodesign

#endif  // LXCODESIGN_SIGNATURE_LAYOUT_H

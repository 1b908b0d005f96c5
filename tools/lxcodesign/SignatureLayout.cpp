/*
 * Collects the signature layout of a file as plain facts. ReadFileFacts loads the trust anchors,
 * probes the first bytes to pick the Mach-O or ELF reader, and the reader fills one SliceFacts per
 * architecture. Failures are kept at the level where they occur: the returned status concerns
 * reading the file, FileFacts the Mach-O container, and SliceFacts the signature. A broken
 * signature therefore still yields a described slice.
 */
#include "SignatureLayout.h"

#include <openssl/evp.h>

#include <memory>

#include "CodeDirectory.h"
#include "ElfSignature.h"
#include "FileSnapshot.h"
#include "HexText.h"
#include "MachO.h"
#include "MachOSignature.h"
#include "Trust.h"

namespace lxcodesign {
namespace {

// Code directory hashes are cut to this many bytes, so a 32-byte SHA-256 shows its first 20.
constexpr size_t kCdHashLength = 20;

std::string Sha256Hex(lxsec::ByteView bytes) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return HexBytes(digest, length);
}

// A special slot's hash in hex, "" when the slot is absent or all zeros
// (nothing of that kind is bound).
std::string SpecialSlotHex(const lxsec::CodeDirectory& cd, uint32_t slotNumber) {
    // Must come before the lookup, because a slot beyond the count has no hash in the directory.
    if (slotNumber > cd.specialSlotCount) return {};
    const uint8_t* hash = cd.specialHash(slotNumber);
    bool zero = true;
    for (size_t i = 0; i < cd.hashSize; ++i) zero = zero && hash[i] == 0;
    return zero ? std::string() : HexBytes(hash, cd.hashSize);
}

// fileStart must be the start of the buffer that cd.bytes points into, since the offset is a
// pointer difference. The offset thus counts from the start of the file, not of the slice.
CodeDirectoryFacts FactsOf(const lxsec::CodeDirectory& cd, const std::vector<uint8_t>& hash,
                           const uint8_t* fileStart) {
    CodeDirectoryFacts facts;
    facts.version = cd.version;
    facts.flags = cd.flags;
    facts.hashType = cd.hashType;
    facts.hashSize = cd.hashSize;
    facts.pageSize = cd.pageSize();
    facts.codeSlots = cd.codeSlotCount;
    facts.specialSlots = cd.specialSlotCount;
    facts.codeLimit = cd.codeLimit;
    facts.identifier = cd.identifier;
    facts.teamId = cd.teamId;
    facts.cdHash = HexBytes(hash.data(), hash.size() < kCdHashLength ? hash.size() : kCdHashLength);
    // Taken over the directory's bytes with SHA-256 whatever hash type the directory declares, and
    // not shortened.
    facts.cdHashSha256 = Sha256Hex(cd.bytes);
    facts.offset = static_cast<uint64_t>(cd.bytes.data() - fileStart);
    facts.size = cd.bytes.size();
    // Directories below version 0x20500 have no such field, so the value is not taken from them.
    if (cd.version >= 0x20500) facts.runtimeVersion = cd.runtimeVersion;
    facts.infoPlistHash = SpecialSlotHex(cd, lxsec::slot::kInfoPlist);
    facts.resourcesHash = SpecialSlotHex(cd, lxsec::slot::kResourceDirectory);
    return facts;
}

void ReadCmsFacts(lxsec::ByteView cms, const std::vector<X509*>& anchors, SliceFacts& out) {
    // Recorded before parsing, so the size is known even if the CMS data cannot be read. Such a
    // failure leaves the slice's status as it was.
    out.signatureSize = cms.size();
    lxsec::CmsDetails details;
    if (lxsec::readCms(cms, details) != errSecSuccess) return;
    out.signingTime = details.signingTime;
    if (details.timeStamp) out.timeStamp = details.timeStamp->genTime;
    out.timeStampTrusted = lxsec::timeStampTrusted(details, anchors);
}

void ReadRequirements(const lxsec::MachOSignature& signature, SliceFacts& out) {
    const lxsec::Blob* blob = signature.blobs.find(lxsec::slot::kRequirements);
    if (blob == nullptr) return;
    out.hasRequirements = true;
    // The result can be dropped because the reason for a failure is left in requirementsError, and
    // bad entries carry their own.
    RequirementSetToText(blob->bytes.data(), blob->bytes.size(), out.requirements,
                         out.requirementsError);
}

SliceFacts ReadSlice(const lxsec::MachOSlice& slice, const uint8_t* fileStart,
                     const std::vector<X509*>& anchors) {
    SliceFacts facts;
    facts.architecture = lxsec::architectureName(slice.cpuType, slice.cpuSubtype);
    if (!slice.hasSignature) {
        // Having no signature is a status of its own, which SignatureKind reports as "none" and
        // not as "unreadable".
        facts.status = errSecCSUnsigned;
        return facts;
    }
    lxsec::MachOSignature signature;
    facts.status = lxsec::readMachOSignature(slice.signature, signature);
    if (facts.status != errSecSuccess) return facts;
    // codeDirectories and cdHashes are parallel lists: the same index belongs to the same
    // directory.
    for (size_t i = 0; i < signature.codeDirectories.size(); ++i)
        facts.codeDirectories.push_back(
            FactsOf(signature.codeDirectories[i], signature.cdHashes[i], fileStart));
    ReadRequirements(signature, facts);
    facts.adhoc = signature.adhoc();
    // An ad hoc signature has no signer, so there are no CMS facts to read.
    if (!facts.adhoc) ReadCmsFacts(signature.cms, anchors, facts);
    lxsec::ByteView entitlements;
    // Skips the 8-byte blob header, magic and length, so that the text of the entitlements
    // remains.
    if (signature.entitlements.tail(8, entitlements))
        facts.entitlements.assign(reinterpret_cast<const char*>(entitlements.data()),
                                  entitlements.size());
    return facts;
}

std::string ElfArchitecture(lxsec::ByteView image) {
    uint16_t machine = 0;
    uint8_t encoding = 0;
    // Byte 5 of an ELF header gives the data encoding, where 2 is big-endian, and the machine
    // number is at offset 18. Little-endian bytes 3e 00 give 62, "x86_64".
    if (!image.u8(5, encoding) || !image.number(18, encoding == 2, machine)) return "unknown";
    switch (machine) {
    case 3:
        return "i386";
    case 40:
        return "arm";
    case 62:
        return "x86_64";
    case 183:
        return "arm64";
    default:
        return std::to_string(machine);
    }
}

// Produces a single slice. An absent or unreadable signature goes into that slice's status, while
// the function still returns success because the file itself was read.
OSStatus ReadElf(lxsec::FileSnapshot& file, const std::vector<X509*>& anchors, FileFacts& out) {
    out.format = "ELF";
    // The whole file is loaded, since the probe covered no more than the first 8 bytes.
    if (!file.load(0, file.size())) return errSecCSStaticCodeNotFound;
    SliceFacts facts;
    facts.architecture = ElfArchitecture(file.bytes());
    lxsec::ElfSignature signature;
    facts.status = lxsec::parseElfSignature(file.bytes(), signature);
    if (facts.status == errSecSuccess) ReadCmsFacts(signature.cms, anchors, facts);
    out.slices.push_back(facts);
    return errSecSuccess;
}

OSStatus ReadMachO(lxsec::FileSnapshot& file, const std::vector<X509*>& anchors, FileFacts& out) {
    lxsec::MachOFile machO;
    // The parser asks for the ranges it needs through this callback, which captures file by
    // reference and is used during the call.
    out.status = lxsec::parseMachO(file.bytes(), machO, [&file](uint64_t offset, uint64_t length) {
        return file.load(offset, length);
    });
    out.format = "Mach-O";
    // The parse failure is in out.status; returning success lets the caller still report the
    // format, which stays plain "Mach-O".
    if (out.status != errSecSuccess) return errSecSuccess;
    std::string architectures;
    for (const lxsec::MachOSlice& slice : machO.slices) {
        out.slices.push_back(ReadSlice(slice, file.bytes().data(), anchors));
        const std::string& name = out.slices.back().architecture;
        architectures += (architectures.empty() ? "" : " ") + name;
        // Selects the slice matching the host, by its index in out.slices. If none matches,
        // describedSlice keeps its initial value.
        if (name == lxsec::hostArchitectureName()) out.describedSlice = out.slices.size() - 1;
    }
    // Gives, for example, "Mach-O universal (x86_64 arm64)".
    out.format += std::string(machO.fat ? " universal (" : " thin (") + architectures + ")";
    return errSecSuccess;
}

}  // namespace

std::string HashTypeName(uint8_t hashType) {
    switch (hashType) {
    case lxsec::hashtype::kSha1:
        return "sha1";
    case lxsec::hashtype::kSha256:
        return "sha256";
    case lxsec::hashtype::kSha256Truncated:
        return "sha256 (truncated to 20 bytes)";
    case lxsec::hashtype::kSha384:
        return "sha384";
    default:
        return "unknown (" + std::to_string(hashType) + ")";
    }
}

// The major number takes the upper 16 bits and the other two one byte each, so 0x0d0100 becomes
// "13.1.0".
std::string VersionText(uint32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
           std::to_string(version & 0xff);
}

OSStatus ReadFileFacts(const std::string& path, FileFacts& out, const std::string& anchorsPath) {
    // Clears what an earlier call left, so a reused object does not collect slices from two files.
    out = FileFacts();
    // Owns the certificates. It must live until the readers return, because raw holds plain
    // pointers into it.
    const std::vector<lx::X509Ptr> anchors =
        anchorsPath.empty() ? std::vector<lx::X509Ptr>() : lxsec::loadAnchorsFile(anchorsPath);
    std::vector<X509*> raw;
    for (const lx::X509Ptr& anchor : anchors) raw.push_back(anchor.get());
    std::unique_ptr<lxsec::FileSnapshot> file;
    if (lxsec::FileSnapshot::open(path, file) != lxsec::FileSnapshot::OpenResult::kOk)
        return errSecCSStaticCodeNotFound;
    // A file shorter than 8 bytes is probed with what it has, so it can still end up as "generic".
    const uint64_t probe = file->size() < 8 ? file->size() : 8;
    if (!file->load(0, probe)) return errSecCSStaticCodeNotFound;
    if (lxsec::looksLikeMachO(file->bytes())) return ReadMachO(*file, raw, out);
    if (lxsec::isElf(file->bytes())) return ReadElf(*file, raw, out);
    out.format = "generic";
    return errSecSuccess;
}

// The unsigned status must be tested first, or the general failure test would report it as
// "unreadable".
const char* SignatureKind(const SliceFacts& slice) {
    if (slice.status == errSecCSUnsigned) return "none";
    if (slice.status != errSecSuccess) return "unreadable";
    return slice.adhoc ? "adhoc" : "cms";
}

}  // namespace lxcodesign

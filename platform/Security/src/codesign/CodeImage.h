// A code file on disk as the Security layer sees it: one descriptor, its
// format (Mach-O thin or universal, ELF, anything else) and its
// signature(s).
#ifndef LX_SECURITY_CODE_IMAGE_H
#define LX_SECURITY_CODE_IMAGE_H

#include "ElfSignature.h"
#include "MachO.h"
#include "MachOSignature.h"
#include "FileSnapshot.h"

#include <Security/CSCommon.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lxsec {

// What the signing-information dictionary reports.
struct SigningDescription {
    std::string format;
    bool isSigned = false;  // has a signature (ad-hoc or CMS)
    std::string identifier;
    std::string teamId;
    uint32_t flags = 0;
    uint8_t digestAlgorithm = 0;
    std::vector<uint8_t> unique;  // cdhash of the CodeDirectory in use
    std::vector<std::vector<uint8_t>> cdHashes;
    std::vector<uint8_t> entitlements;      // whole blob; empty when absent
    std::vector<lx::X509Ptr> certificates;  // leaf first; empty for ad-hoc
    std::optional<time_t> signingTime;
    std::optional<time_t> timeStamp;
    time_t trustTime = 0;  // when the chain is judged
};

class CodeImage {
public:
    enum class Format { kMachO, kElf, kOther };

    // Opens and maps `path`; errSecCSStaticCodeNotFound when it cannot be
    // opened or is not a regular file.
    static OSStatus open(const std::string& path, std::unique_ptr<CodeImage>& out);

    // The validity check of SecStaticCodeCheckValidity.
    OSStatus validate(SecCSFlags flags, const std::vector<X509*>& anchors) const;

    // The signature of the slice in use (Mach-O) or of the file (ELF).
    OSStatus describe(SigningDescription& out, const std::vector<X509*>& anchors) const;

    Format format() const { return format_; }
    const std::string& path() const { return file_->path(); }
    // The file's parsed parts (headers, signatures; an ELF file whole).
    ByteView bytes() const { return file_->bytes(); }

private:
    explicit CodeImage(std::unique_ptr<FileSnapshot> file);

    OSStatus validateSlice(const MachOSlice& slice, SecCSFlags flags,
                           const std::vector<X509*>& anchors) const;
    OSStatus validateElf(const std::vector<X509*>& anchors) const;
    OSStatus describeMachO(SigningDescription& out, const std::vector<X509*>& anchors) const;
    OSStatus describeElf(SigningDescription& out, const std::vector<X509*>& anchors) const;
    // The slice a single-architecture answer describes: the host's
    // architecture when present, else the first.
    const MachOSlice* preferredSlice() const;

    std::unique_ptr<FileSnapshot> file_;  // read-only once constructed
    Format format_ = Format::kOther;
    OSStatus machOStatus_ = errSecSuccess;  // the container parse
    MachOFile machO_;
};

}  // namespace lxsec

#endif  // LX_SECURITY_CODE_IMAGE_H

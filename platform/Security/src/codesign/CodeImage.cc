/*
 * Classifies a file as Mach-O, ELF or other, then validates its code signature or describes it.
 * The constructor loads and parses what the later const calls depend on, and those calls branch on
 * the stored format. Mach-O work goes through one slice or all of them, each with its own
 * signature, while an ELF file has a single CMS over its signed bytes. Describing does not verify:
 * it can report an identity that validate would reject.
 */
#include "CodeImage.h"

#include "Trust.h"

#include <openssl/x509v3.h>
#include <unistd.h>

#include <climits>

namespace lxsec {
namespace {

std::vector<uint8_t> copyBytes(ByteView view) {
    return std::vector<uint8_t>(view.data(), view.data() + view.size());
}

// The organizational unit of the leaf's subject (Apple keeps the team there).
std::string organizationalUnit(X509* cert) {
    // Takes the first matching entry and gives an empty string if there is none. Conversion to
    // UTF-8 evens out the different ASN.1 string types; OpenSSL allocates that buffer, so it is
    // freed once copied.
    X509_NAME* subject = X509_get_subject_name(cert);
    int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (index < 0) return {};
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return out;
}

// The name of the file behind `path`; for a descriptor path (/proc/self/fd/N)
// the name of the file the descriptor refers to.
std::string fileName(const std::string& path) {
    std::string resolved = path;
    if (path.rfind("/proc/", 0) == 0) {
        char target[PATH_MAX];
        // readlink does not terminate the result, so the returned length is used. If it fails, the
        // path itself is kept. For /proc/self/fd/7 pointing at /usr/lib/libx.so the result is
        // "libx.so"; without this step it would be "7".
        ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
        if (length > 0) resolved.assign(target, static_cast<size_t>(length));
    }
    size_t slash = resolved.find_last_of('/');
    return slash == std::string::npos ? resolved : resolved.substr(slash + 1);
}

// genTime is copied as the token states it, while trustTime is what evaluationTime settles on for
// judging the chain. The two can differ.
void describeCms(const CmsDetails& cms, const std::vector<X509*>& anchors,
                 SigningDescription& out) {
    out.certificates = orderChain(cms.signer.get(), cms.certificates);
    out.signingTime = cms.signingTime;
    if (cms.timeStamp) out.timeStamp = cms.timeStamp->genTime;
    out.trustTime = evaluationTime(cms, anchors);
}

OSStatus checkElfTrust(const CmsDetails& cms, const std::vector<X509*>& anchors) {
    std::vector<lx::X509Ptr> chain = orderChain(cms.signer.get(), cms.certificates);
    std::vector<X509*> raw;
    // The raw pointers are borrowed from `chain`, which therefore has to live until evaluateChain
    // returns.
    for (const lx::X509Ptr& cert : chain) raw.push_back(cert.get());
    TrustOutcome outcome =
        evaluateChain(raw, anchors, evaluationTime(cms, anchors), KeyUsage::kCodeSigning);
    // kUnspecified is the one verdict that passes; the others collapse into a single error.
    return outcome.verdict == TrustVerdict::kUnspecified ? errSecSuccess : CSSMERR_TP_NOT_TRUSTED;
}

}  // namespace

// Everything the checks parse is loaded here, so the object is read-only
// (and shareable between threads) afterwards.
CodeImage::CodeImage(std::unique_ptr<FileSnapshot> file) : file_(std::move(file)) {
    ByteView bytes = file_->bytes();
    // The format tests read the first bytes, so these must be loaded beforehand. Files shorter
    // than 8 bytes are probed at their real size.
    const uint64_t probe = bytes.size() < 8 ? bytes.size() : 8;
    if (!file_->load(0, probe)) return;
    if (looksLikeMachO(bytes)) {
        format_ = Format::kMachO;
        // The parser receives a callback to load the ranges it needs, so a large Mach-O file is
        // not loaded whole here. A parse failure is kept in machOStatus_ and returned later by
        // validate and describe.
        FileSnapshot* snapshot = file_.get();
        machOStatus_ = parseMachO(bytes, machO_, [snapshot](uint64_t offset, uint64_t length) {
            return snapshot->load(offset, length);
        });
    } else if (isElf(bytes)) {
        format_ = Format::kElf;
        // The CMS covers the whole file; ELF files are loaded whole.
        if (!file_->load(0, bytes.size())) format_ = Format::kOther;
    }
}

// Opening succeeds for any file that can be read, signed or not; format problems show up only in
// validate or describe. Running out of memory is kept apart from the other failures, which all
// count as not found.
OSStatus CodeImage::open(const std::string& path, std::unique_ptr<CodeImage>& out) {
    std::unique_ptr<FileSnapshot> file;
    switch (FileSnapshot::open(path, file)) {
    case FileSnapshot::OpenResult::kOk:
        break;
    case FileSnapshot::OpenResult::kNoMemory:
        return errSecAllocate;
    default:
        return errSecCSStaticCodeNotFound;
    }
    out.reset(new CodeImage(std::move(file)));
    return errSecSuccess;
}

// Prefers the slice for the host architecture and falls back to the first one in the file. Null
// means there are no slices, as after a failed parse.
const MachOSlice* CodeImage::preferredSlice() const {
    if (machO_.slices.empty()) return nullptr;
    for (const MachOSlice& slice : machO_.slices)
        if (architectureName(slice.cpuType, slice.cpuSubtype) == hostArchitectureName())
            return &slice;
    return &machO_.slices.front();
}

OSStatus CodeImage::validateSlice(const MachOSlice& slice, SecCSFlags flags,
                                  const std::vector<X509*>& anchors) const {
    if (!slice.hasSignature) return errSecCSUnsigned;
    MachOSignature signature;
    OSStatus status = readMachOSignature(slice.signature, signature);
    if (status != errSecSuccess) return status;
    MachOValidation options;
    // The two "do not validate" flags are inverted into options, so flags of 0 check both the
    // executable and the resources, without strict mode and with threads allowed.
    options.checkExecutable = (flags & kSecCSDoNotValidateExecutable) == 0;
    options.checkResources = (flags & kSecCSDoNotValidateResources) == 0;
    options.strict = (flags & kSecCSStrictValidate) != 0;
    options.singleThreaded = (flags & kSecCSSingleThreaded) != 0;
    options.anchors = anchors;
    const FileSnapshot* snapshot = file_.get();
    const uint64_t sliceOffset = slice.offsetInFile;
    // The validator counts offsets from the start of the slice. For a slice at 0x4000, offset
    // 0x1000 reads the file at 0x5000. The snapshot is borrowed, so the callback must not outlive
    // this object.
    options.readCode = [snapshot, sliceOffset](uint64_t offset, size_t length, uint8_t* out) {
        return snapshot->readAt(sliceOffset + offset, length, out);
    };
    return validateMachOSignature(signature, &slice, options);
}

OSStatus CodeImage::validateElf(const std::vector<X509*>& anchors) const {
    ElfSignature signature;
    OSStatus status = parseElfSignature(bytes(), signature);
    if (status != errSecSuccess) return status;
    // The signature is verified before its details are used, because readCms does not check it.
    // Chain trust comes last and needs the certificates that readCms extracts.
    if ((status = verifyCms(signature.cms, signature.signedBytes)) != errSecSuccess) return status;
    CmsDetails cms;
    if ((status = readCms(signature.cms, cms)) != errSecSuccess) return status;
    return checkElfTrust(cms, anchors);
}

OSStatus CodeImage::validate(SecCSFlags flags, const std::vector<X509*>& anchors) const {
    switch (format_) {
    case Format::kOther:
        return errSecCSUnsigned;
    case Format::kElf:
        return validateElf(anchors);
    case Format::kMachO:
        break;
    }
    // Has to precede any use of the slices. The dereference below also relies on a successful
    // parse having produced at least one slice.
    if (machOStatus_ != errSecSuccess) return machOStatus_;
    if ((flags & kSecCSCheckAllArchitectures) == 0)
        return validateSlice(*preferredSlice(), flags, anchors);
    // Each slice is signed separately, so all must pass, and the first failure is the one
    // returned.
    for (const MachOSlice& slice : machO_.slices) {
        OSStatus status = validateSlice(slice, flags, anchors);
        if (status != errSecSuccess) return status;
    }
    return errSecSuccess;
}

// An unsigned file is still described: only the format is filled in and the call succeeds. A
// universal file lists its architectures in file order, as in "Mach-O universal (x86_64 arm64)",
// but the signature fields come from the preferred slice alone.
OSStatus CodeImage::describeMachO(SigningDescription& out,
                                  const std::vector<X509*>& anchors) const {
    if (machOStatus_ != errSecSuccess) return machOStatus_;
    const MachOSlice* slice = preferredSlice();
    const std::string arch = architectureName(slice->cpuType, slice->cpuSubtype);
    if (machO_.fat) {
        std::string archs;
        for (const MachOSlice& s : machO_.slices)
            archs += (archs.empty() ? "" : " ") + architectureName(s.cpuType, s.cpuSubtype);
        out.format = "Mach-O universal (" + archs + ")";
    } else {
        out.format = "Mach-O thin (" + arch + ")";
    }
    if (!slice->hasSignature) return errSecSuccess;
    MachOSignature signature;
    OSStatus status = readMachOSignature(slice->signature, signature);
    if (status != errSecSuccess) return status;
    std::vector<bool> bound;
    // If the bindings cannot be established, no directory counts as bound. The first is then
    // marked in either case, so the selection has a candidate and a description remains possible.
    // This needs at least one code directory.
    if (boundCodeDirectories(signature, bound) != errSecSuccess)
        bound.assign(signature.codeDirectories.size(), false);
    bound[0] = true;
    const size_t best = strongestCodeDirectory(signature, bound);
    const CodeDirectory& cd = signature.codeDirectories[best];
    out.isSigned = true;
    out.identifier = cd.identifier;
    out.teamId = cd.teamId;
    out.flags = cd.flags;
    out.digestAlgorithm = cd.hashType;
    out.unique = signature.cdHashes[best];
    // Identifying hashes are reported at 20 bytes, so a 32-byte SHA-256 value keeps its first 20.
    out.unique.resize(20);
    out.cdHashes = signature.cdHashes;
    for (std::vector<uint8_t>& hash : out.cdHashes) hash.resize(20);
    out.entitlements = copyBytes(signature.entitlements);
    if (signature.cmsDetails) describeCms(*signature.cmsDetails, anchors, out);
    return errSecSuccess;
}

OSStatus CodeImage::describeElf(SigningDescription& out, const std::vector<X509*>& anchors) const {
    out.format = "ELF";
    ElfSignature signature;
    OSStatus status = parseElfSignature(bytes(), signature);
    // Having no signature is a valid description, not an error; other parse failures are passed
    // on.
    if (status == errSecCSUnsigned) return errSecSuccess;
    if (status != errSecSuccess) return status;
    CmsDetails cms;
    if ((status = readCms(signature.cms, cms)) != errSecSuccess) return status;
    out.isSigned = true;
    // ELF has no identifier field like that of a CodeDirectory, so the soname serves, or the file
    // name when there is none. The team comes from the signer certificate's subject.
    out.identifier = elfSoname(signature.signedBytes);
    if (out.identifier.empty()) out.identifier = fileName(path());
    out.teamId = organizationalUnit(cms.signer.get());
    out.flags = 0;
    describeCms(cms, anchors, out);
    return errSecSuccess;
}

OSStatus CodeImage::describe(SigningDescription& out, const std::vector<X509*>& anchors) const {
    // Starts from an empty description so that nothing from an earlier call remains.
    out = SigningDescription();
    switch (format_) {
    case Format::kMachO:
        return describeMachO(out, anchors);
    case Format::kElf:
        return describeElf(out, anchors);
    case Format::kOther:
        out.format = "generic";
        return errSecSuccess;
    }
    return errSecSuccess;
}

}  // namespace lxsec

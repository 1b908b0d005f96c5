#include "MachOSignature.h"

#include "CdHashPlist.h"
#include "SealedHashes.h"
#include "Trust.h"

#include <Security/CSCommon.h>

#include <cstring>

namespace lxsec {
namespace {

// The shortest listed hash accepted in the plist; longer entries are compared over their whole
// length.
constexpr size_t kCdHashLength = 20;

// Fills codeDirectories and cdHashes in step, so one index serves both. Absent alternates are
// skipped, so an index is not a slot offset: with alternates 0 and 2 present, they land at indexes
// 1 and 2.
OSStatus readCodeDirectories(MachOSignature& out) {
    const Blob* primary = out.blobs.find(slot::kCodeDirectory);
    if (primary == nullptr) return errSecCSSignatureInvalid;
    std::vector<const Blob*> blobs{primary};
    for (uint32_t i = 0; i < slot::kAlternateCodeDirectoryLimit; ++i)
        if (const Blob* alternate = out.blobs.find(slot::kAlternateCodeDirectories + i))
            blobs.push_back(alternate);
    for (const Blob* blob : blobs) {
        CodeDirectory cd;
        OSStatus status = parseCodeDirectory(blob->bytes, cd);
        if (status != errSecSuccess) return status;
        std::vector<uint8_t> hash = codeDirectoryHash(cd);
        if (hash.empty()) return errSecCSInternalError;
        out.codeDirectories.push_back(cd);
        out.cdHashes.push_back(std::move(hash));
    }
    return errSecSuccess;
}

// Gives an empty view both when the slot is absent and when its blob carries another magic;
// neither is an error here.
ByteView blobBytes(const SuperBlob& blobs, uint32_t slotNumber, uint32_t magic) {
    const Blob* blob = blobs.find(slotNumber);
    return blob != nullptr && blob->magic == magic ? blob->bytes : ByteView();
}

OSStatus checkPlistBinding(const MachOSignature& sig, std::vector<bool>& bound) {
    std::vector<std::vector<uint8_t>> listed;
    if (!parseCdHashPlist(
            ByteView(sig.cmsDetails->cdHashPlist->data(), sig.cmsDetails->cdHashPlist->size()),
            listed) ||
        listed.size() != sig.cdHashes.size())
        return errSecCSSignatureFailed;
    for (size_t i = 0; i < listed.size(); ++i) {
        const std::vector<uint8_t>& full = sig.cdHashes[i];
        if (listed[i].size() < kCdHashLength || listed[i].size() > full.size() ||
            std::memcmp(listed[i].data(), full.data(), listed[i].size()) != 0)
            return errSecCSSignatureFailed;
        bound[i] = true;
    }
    return errSecSuccess;
}

// Unlike the plist, these digests are matched by algorithm and complete value, in any order. Each
// CodeDirectory must find a match, while surplus digests do no harm.
OSStatus checkDigestBinding(const MachOSignature& sig, std::vector<bool>& bound) {
    const std::vector<BoundDigest>& digests = *sig.cmsDetails->cdHashes;
    for (size_t i = 0; i < sig.codeDirectories.size(); ++i) {
        const int nid = EVP_MD_type(digestForHashType(sig.codeDirectories[i].hashType));
        bool found = false;
        for (const BoundDigest& d : digests)
            found = found || (d.digestNid == nid && d.digest == sig.cdHashes[i]);
        if (!found) return errSecCSSignatureFailed;
        bound[i] = true;
    }
    return errSecSuccess;
}

OSStatus checkTrust(const MachOSignature& sig, const std::vector<X509*>& anchors) {
    const CmsDetails& cms = *sig.cmsDetails;
    std::vector<lx::X509Ptr> chain = orderChain(cms.signer.get(), cms.certificates);
    // evaluateChain takes plain pointers, which `chain` keeps alive until this function returns.
    std::vector<X509*> raw;
    for (const lx::X509Ptr& cert : chain) raw.push_back(cert.get());
    const TrustOutcome outcome =
        evaluateChain(raw, anchors, evaluationTime(cms, anchors), KeyUsage::kCodeSigning);
    // kUnspecified is the one verdict that passes; any other outcome is reported as
    // CSSMERR_TP_NOT_TRUSTED.
    return outcome.verdict == TrustVerdict::kUnspecified ? errSecSuccess : CSSMERR_TP_NOT_TRUSTED;
}

}  // namespace

OSStatus readMachOSignature(ByteView signature, MachOSignature& out) {
    out = MachOSignature();
    OSStatus status = parseSuperBlob(signature, out.blobs);
    if (status != errSecSuccess) return status;
    if ((status = readCodeDirectories(out)) != errSecSuccess) return status;
    out.entitlements = blobBytes(out.blobs, slot::kEntitlements, blobmagic::kEntitlements);
    out.derEntitlements = blobBytes(out.blobs, slot::kDerEntitlements, blobmagic::kDerEntitlements);
    // A missing wrapper, or one with an empty payload, leaves cms empty, and adhoc() then reports
    // true. A wrapper slot with the wrong magic is an error instead of passing as ad-hoc.
    if (const Blob* cms = out.blobs.find(slot::kSignature)) {
        if (cms->magic != blobmagic::kCmsWrapper) return errSecCSSignatureInvalid;
        out.cms = cms->payload();
    }
    if (!out.cms.empty()) {
        out.cmsDetails.emplace();
        if ((status = readCms(out.cms, *out.cmsDetails)) != errSecSuccess) return status;
    }
    return errSecSuccess;
}

OSStatus boundCodeDirectories(const MachOSignature& sig, std::vector<bool>& bound) {
    bound.assign(sig.codeDirectories.size(), sig.adhoc());
    if (sig.adhoc()) return errSecSuccess;
    // Index 0 is what validateMachOSignature passes to verifyCms before coming here. The others
    // stay false unless an attribute binds them, and an attribute that is present but does not
    // match fails the whole call.
    bound[0] = true;
    OSStatus status = errSecSuccess;
    if (sig.cmsDetails->cdHashPlist && (status = checkPlistBinding(sig, bound)) != errSecSuccess)
        return status;
    if (sig.cmsDetails->cdHashes && (status = checkDigestBinding(sig, bound)) != errSecSuccess)
        return status;
    return errSecSuccess;
}

// Starts from index 0 without testing bound[0], which boundCodeDirectories has set. The strict
// comparison keeps the earlier one on a tie: bound strengths 1, 2, 2 give index 1.
size_t strongestCodeDirectory(const MachOSignature& sig, const std::vector<bool>& bound) {
    size_t best = 0;
    for (size_t i = 1; i < sig.codeDirectories.size(); ++i)
        if (bound[i] && hashTypeStrength(sig.codeDirectories[i].hashType) >
                            hashTypeStrength(sig.codeDirectories[best].hashType))
            best = i;
    return best;
}

OSStatus validateMachOSignature(const MachOSignature& sig, const MachOSlice* slice,
                                const MachOValidation& options, size_t* chosen) {
    if (sig.adhoc() && (sig.primary().flags & kSecCodeSignatureAdhoc) == 0)
        return errSecCSSignatureInvalid;
    OSStatus status;
    if (!sig.adhoc() && (status = verifyCms(sig.cms, sig.primary().bytes)) != errSecSuccess)
        return status;
    std::vector<bool> bound;
    if ((status = boundCodeDirectories(sig, bound)) != errSecSuccess) return status;
    const size_t best = strongestCodeDirectory(sig, bound);
    const CodeDirectory& cd = sig.codeDirectories[best];
    if (slice != nullptr) {
        if (options.strict && cd.codeLimit != slice->signatureCommand.dataOffset)
            return errSecCSSignatureInvalid;
        if (options.checkExecutable) {
            status = options.readCode ? verifyCodePages(cd, slice->bytes.size(), options.readCode,
                                                        options.singleThreaded)
                                      : verifyCodePages(cd, slice->bytes);
            if (status != errSecSuccess) return status;
        }
    }
    bool sealsResources = false;
    if ((status = verifySpecialSlots(cd, sig.blobs, sealsResources)) != errSecSuccess)
        return status;
    // A single file has no resource directory to compare with its seal.
    if (options.checkResources && sealsResources) return errSecCSResourcesNotFound;
    if (!sig.adhoc() && (status = checkTrust(sig, options.anchors)) != errSecSuccess) return status;
    if (chosen != nullptr) *chosen = best;
    return errSecSuccess;
}

}  // namespace lxsec

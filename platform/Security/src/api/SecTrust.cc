#include "AnchorsPath.h"
#include "SecObjects.h"
#include "Trust.h"

#include <cmath>

namespace lxsec {

CFTypeID trustTypeId() { return SecType<TrustObject>::id("SecTrust"); }

namespace {

TrustObject* trustOf(SecTrustRef trust) {
    return trust == nullptr ? nullptr : payload<TrustObject>(trust, trustTypeId());
}

// Certificates given as one certificate or an array of them.
bool collectCertificates(CFTypeRef certificates, std::vector<lx::X509Ptr>& out) {
    if (certificates == nullptr) return false;
    if (CFGetTypeID(certificates) == certificateTypeId()) {
        out.push_back(lx::X509Ptr::retain(
            certificateOf(static_cast<SecCertificateRef>(const_cast<void*>(certificates)))));
        return true;
    }
    if (CFGetTypeID(certificates) != CFArrayGetTypeID()) return false;
    CFArrayRef array = static_cast<CFArrayRef>(certificates);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        X509* cert = certificateOf(
            static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(array, i))));
        if (cert == nullptr) return false;
        out.push_back(lx::X509Ptr::retain(cert));
    }
    return !out.empty();
}

time_t toUnixTime(CFDateRef date) {
    return static_cast<time_t>(
        std::floor(CFDateGetAbsoluteTime(date) + kCFAbsoluteTimeIntervalSince1970));
}

}  // namespace

std::vector<lx::X509Ptr> loadTrustStore() { return loadAnchorsFile(anchorsFilePath()); }

// The result only borrows, so it is valid no longer than the certificates held by certs.
std::vector<X509*> rawPointers(const std::vector<lx::X509Ptr>& certs) {
    std::vector<X509*> raw;
    raw.reserve(certs.size());
    for (const lx::X509Ptr& cert : certs) raw.push_back(cert.get());
    return raw;
}

SecTrustRef makeTrust(const std::vector<lx::X509Ptr>& chain, std::optional<time_t> when) {
    TrustObject object;
    for (const lx::X509Ptr& cert : chain) {
        object.certificates.push_back(lx::X509Ptr::retain(cert.get()));
        object.wrapped.emplace_back(makeCertificate(cert.get()));
        if (!object.wrapped.back()) return nullptr;
    }
    object.verifyTime = when;
    return static_cast<SecTrustRef>(
        const_cast<void*>(makeObject(trustTypeId(), std::move(object))));
}

}  // namespace lxsec

using namespace lxsec;

extern "C" CFTypeID SecTrustGetTypeID(void) { return trustTypeId(); }

extern "C" OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies,
                                                   SecTrustRef* trust) {
    std::vector<lx::X509Ptr> chain;
    if (trust == nullptr || policies != nullptr || !collectCertificates(certificates, chain))
        return errSecParam;
    SecTrustRef made = makeTrust(chain, std::nullopt);
    if (made == nullptr) return errSecAllocate;
    *trust = made;
    return errSecSuccess;
}

extern "C" OSStatus SecTrustSetAnchorCertificates(SecTrustRef trust,
                                                  CFArrayRef anchorCertificates) {
    TrustObject* object = trustOf(trust);
    std::vector<lx::X509Ptr> anchors;
    if (object == nullptr || anchorCertificates == nullptr) return errSecParam;
    if (CFArrayGetCount(anchorCertificates) > 0 &&
        !collectCertificates(anchorCertificates, anchors))
        return errSecParam;
    object->anchors = std::move(anchors);
    return errSecSuccess;
}

extern "C" OSStatus SecTrustSetVerifyDate(SecTrustRef trust, CFDateRef verifyDate) {
    TrustObject* object = trustOf(trust);
    if (object == nullptr || verifyDate == nullptr) return errSecParam;
    object->verifyTime = toUnixTime(verifyDate);
    return errSecSuccess;
}

extern "C" OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result) {
    TrustObject* object = trustOf(trust);
    if (object == nullptr || result == nullptr) return errSecParam;
    std::vector<lx::X509Ptr> store;
    if (!object->anchors) store = loadTrustStore();
    const std::vector<lx::X509Ptr>& anchors = object->anchors ? *object->anchors : store;
    const time_t when = object->verifyTime ? *object->verifyTime : std::time(nullptr);
    TrustOutcome outcome = evaluateChain(rawPointers(object->certificates), rawPointers(anchors),
                                         when, KeyUsage::kCodeSigning);
    *result = static_cast<SecTrustResultType>(outcome.verdict);
    return errSecSuccess;
}

extern "C" CFIndex SecTrustGetCertificateCount(SecTrustRef trust) {
    TrustObject* object = trustOf(trust);
    return object == nullptr ? 0 : static_cast<CFIndex>(object->wrapped.size());
}

extern "C" SecCertificateRef SecTrustGetCertificateAtIndex(SecTrustRef trust, CFIndex index) {
    TrustObject* object = trustOf(trust);
    if (object == nullptr || index < 0 || static_cast<size_t>(index) >= object->wrapped.size())
        return nullptr;
    // The trust object keeps ownership, so a caller that needs the certificate for longer must
    // retain it.
    return object->wrapped[static_cast<size_t>(index)].get();
}

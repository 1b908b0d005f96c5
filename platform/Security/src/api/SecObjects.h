// The C++ objects behind the Security layer's CoreFoundation types, and
// the helpers that make and unwrap them.
#ifndef LX_SECURITY_SEC_OBJECTS_H
#define LX_SECURITY_SEC_OBJECTS_H

#include <Security/Security.h>

#include "CodeImage.h"
#include "OpenSslPtr.h"

#include <CFRef.h>
#include <CoreFoundation/CFRuntimeExtension.h>

#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace lxsec {

struct CertificateObject {
    lx::X509Ptr cert;
};

struct KeyObject {
    lx::EvpPkeyPtr key;
};

// Immutable after creation except through the SecTrustSet... calls, which
// (as on macOS) must not race with an evaluation of the same object.
struct TrustObject {
    std::vector<lx::X509Ptr> certificates;            // leaf first
    std::vector<CFRef<SecCertificateRef>> wrapped;    // the same, as CF objects
    std::optional<std::vector<lx::X509Ptr>> anchors;  // null: the trust store
    std::optional<time_t> verifyTime;                 // null: now
};

struct StaticCodeObject {
    std::unique_ptr<CodeImage> image;
};

// Registers `type` with CoreFoundation until this library is unloaded: the
// registry then forgets it, since `type` and its finalizer go with the code.
CFTypeID registerTypeWhileLoaded(const LxCFRuntimeType* type);

// One registered CoreFoundation type per C++ payload type.
template <typename T>
struct SecType {
    static void finalize(void* payload) { static_cast<T*>(payload)->~T(); }
    static CFTypeID id(const char* name) {
        static const LxCFRuntimeType type = {name, &SecType<T>::finalize, nullptr, nullptr,
                                             nullptr};
        static const CFTypeID typeId = registerTypeWhileLoaded(&type);
        return typeId;
    }
};

CFTypeID certificateTypeId();
CFTypeID keyTypeId();
CFTypeID trustTypeId();
CFTypeID staticCodeTypeId();

// A new instance (+1) holding `value`; null when memory runs out.
template <typename T>
CFTypeRef makeObject(CFTypeID typeId, T&& value) {
    CFTypeRef object = LxCFRuntimeCreateInstance(typeId, sizeof(T));
    if (object == nullptr) return nullptr;
    new (LxCFRuntimeGetPayload(object, typeId)) T(std::move(value));
    return object;
}

template <typename T>
T* payload(CFTypeRef object, CFTypeID typeId) {
    return static_cast<T*>(LxCFRuntimeGetPayload(object, typeId));
}

// A new certificate object sharing `cert`.
SecCertificateRef makeCertificate(X509* cert);
// The certificate inside a certificate object, or null.
X509* certificateOf(SecCertificateRef certificate);
// A new trust object over `chain` (leaf first), judged at `when`.
SecTrustRef makeTrust(const std::vector<lx::X509Ptr>& chain, std::optional<time_t> when);

// The anchors of the trust store in effect.
std::vector<lx::X509Ptr> loadTrustStore();
std::vector<X509*> rawPointers(const std::vector<lx::X509Ptr>& certs);

// A CFError of kCFErrorDomainOSStatus with `status` as its code.
CFErrorRef makeStatusError(OSStatus status);

// The static code object inside `code`, or null.
struct StaticCodeObject* staticCodeOf(SecStaticCodeRef code);

}  // namespace lxsec

#endif  // LX_SECURITY_SEC_OBJECTS_H

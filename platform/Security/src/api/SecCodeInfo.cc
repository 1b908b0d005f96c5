#include "SecObjects.h"

#include <string>

extern "C" {
// These constants are visible to other translation units because the included header declares them
// extern first. Without that declaration, C++ would give each const variable internal linkage,
// even inside extern "C".
const CFStringRef kSecCodeInfoCertificates = CFSTR("certificates");
const CFStringRef kSecCodeInfoCdHashes = CFSTR("cdhashes");
const CFStringRef kSecCodeInfoDigestAlgorithm = CFSTR("digest-algorithm");
const CFStringRef kSecCodeInfoEntitlements = CFSTR("entitlements");
const CFStringRef kSecCodeInfoEntitlementsDict = CFSTR("entitlements-dict");
const CFStringRef kSecCodeInfoFlags = CFSTR("flags");
const CFStringRef kSecCodeInfoFormat = CFSTR("format");
const CFStringRef kSecCodeInfoIdentifier = CFSTR("identifier");
const CFStringRef kSecCodeInfoMainExecutable = CFSTR("main-executable");
const CFStringRef kSecCodeInfoTeamIdentifier = CFSTR("teamid");
const CFStringRef kSecCodeInfoTime = CFSTR("signing-time");
const CFStringRef kSecCodeInfoTimestamp = CFSTR("signing-timestamp");
const CFStringRef kSecCodeInfoTrust = CFSTR("trust");
const CFStringRef kSecCodeInfoUnique = CFSTR("unique");
}

namespace lxsec {
namespace {

constexpr size_t kEntitlementsHeaderSize = 8;

// Adopts `value` (+1) into the dictionary; a null value adds nothing.
void put(CFMutableDictionaryRef dict, CFStringRef key, CFTypeRef value) {
    if (value == nullptr) return;
    // The dictionary's value callbacks retain the value, so the release below leaves the
    // dictionary holding the reference. Callers must not use or release the value after put.
    CFDictionarySetValue(dict, key, value);
    CFRelease(value);
}

CFStringRef makeString(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

CFDataRef makeData(const std::vector<uint8_t>& bytes) {
    return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

CFDateRef makeDate(time_t when) {
    return CFDateCreate(nullptr,
                        static_cast<CFAbsoluteTime>(when) - kCFAbsoluteTimeIntervalSince1970);
}

CFNumberRef makeNumber(int64_t value) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
}

// The entitlements property list inside the blob (after its header).
CFTypeRef parseEntitlements(const std::vector<uint8_t>& blob) {
    if (blob.size() <= kEntitlementsHeaderSize) return nullptr;
    CFRef<CFDataRef> text(
        CFDataCreate(nullptr, blob.data() + kEntitlementsHeaderSize,
                     static_cast<CFIndex>(blob.size() - kEntitlementsHeaderSize)));
    if (!text) return nullptr;
    CFPropertyListRef plist = CFPropertyListCreateWithData(
        nullptr, text.get(), kCFPropertyListImmutable, nullptr, nullptr);
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return plist;
}

CFArrayRef makeCertificateArray(const std::vector<lx::X509Ptr>& certs) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (array == nullptr) return nullptr;
    for (const lx::X509Ptr& cert : certs) {
        // The array retains what it is given and wrapped releases the first reference on leaving
        // the loop body. A certificate that cannot be wrapped is skipped, so the array may be
        // shorter than certs; the order is kept.
        CFRef<SecCertificateRef> wrapped(makeCertificate(cert.get()));
        if (wrapped) CFArrayAppendValue(array, wrapped.get());
    }
    return array;
}

CFArrayRef makeDataArray(const std::vector<std::vector<uint8_t>>& items) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (array == nullptr) return nullptr;
    for (const std::vector<uint8_t>& item : items) {
        CFRef<CFDataRef> data(makeData(item));
        if (data) CFArrayAppendValue(array, data.get());
    }
    return array;
}

// Present whenever the code is signed.
void putBasic(CFMutableDictionaryRef dict, const SigningDescription& d) {
    put(dict, kSecCodeInfoIdentifier, makeString(d.identifier));
    put(dict, kSecCodeInfoFlags, makeNumber(d.flags));
    if (d.digestAlgorithm != 0)
        put(dict, kSecCodeInfoDigestAlgorithm, makeNumber(d.digestAlgorithm));
    if (!d.unique.empty()) put(dict, kSecCodeInfoUnique, makeData(d.unique));
    if (!d.cdHashes.empty()) put(dict, kSecCodeInfoCdHashes, makeDataArray(d.cdHashes));
}

// The entitlements come with the signing information (where the inspector
// reads them) as well as with the requirement information.
void putEntitlements(CFMutableDictionaryRef dict, const SigningDescription& d) {
    if (d.entitlements.empty()) return;
    put(dict, kSecCodeInfoEntitlements, makeData(d.entitlements));
    put(dict, kSecCodeInfoEntitlementsDict, parseEntitlements(d.entitlements));
}

void putSigning(CFMutableDictionaryRef dict, const SigningDescription& d) {
    if (!d.teamId.empty()) put(dict, kSecCodeInfoTeamIdentifier, makeString(d.teamId));
    if (d.signingTime) put(dict, kSecCodeInfoTime, makeDate(*d.signingTime));
    if (d.timeStamp) put(dict, kSecCodeInfoTimestamp, makeDate(*d.timeStamp));
    // A signature without certificates, such as an ad hoc one, gets neither the array nor a trust
    // object.
    if (!d.certificates.empty()) {
        put(dict, kSecCodeInfoCertificates, makeCertificateArray(d.certificates));
        put(dict, kSecCodeInfoTrust, makeTrust(d.certificates, d.trustTime));
    }
}

}  // namespace
}  // namespace lxsec

using namespace lxsec;

extern "C" OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                                  CFDictionaryRef* information) {
    StaticCodeObject* object = staticCodeOf(code);
    if (object == nullptr) return errSecCSInvalidObjectRef;
    if (information == nullptr) return errSecParam;
    SigningDescription description;
    OSStatus status = object->image->describe(description, rawPointers(loadTrustStore()));
    if (status != errSecSuccess) return status;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (dict == nullptr) return errSecAllocate;
    put(dict, kSecCodeInfoFormat, makeString(description.format));
    const std::string& path = object->image->path();
    put(dict, kSecCodeInfoMainExecutable,
        CFURLCreateFromFileSystemRepresentation(nullptr,
                                                reinterpret_cast<const UInt8*>(path.data()),
                                                static_cast<CFIndex>(path.size()), false));
    if (description.isSigned) {
        putBasic(dict, description);
        if ((flags & kSecCSSigningInformation) != 0) putSigning(dict, description);
        if ((flags & (kSecCSSigningInformation | kSecCSRequirementInformation)) != 0)
            putEntitlements(dict, description);
    }
    *information = dict;
    return errSecSuccess;
}

/*
 * Judges the code signature of a file and records who signed it. The isFileSigned overloads and
 * getFileSignature lead to LxSignInspectFile, which passes one Inspection record through the
 * validity check, the walk over the certificates and the trust evaluation, in that order. After
 * the validity check a step can only lower the verdict, except that an allow-list match restores
 * it. The lists are consulted during the walk, so they have to be filled beforehand. Inspections
 * on one object share obtainedFrom, which keeps the last origin recorded.
 */
#include "LxSignatrue.h"

#include <Security/Security.h>

#include <cstring>

#include "CFRef.h"
#include "LxLogging.h"
#include "LxSignEntries.h"
#include "LxSignInspect.h"

namespace lum {
namespace obrix {

namespace {

const char kFn[] = "isFileSigned";
const char kUnknown[] = "Unknown";
// Resources are left out here because CheckValidity checks them in a second call, and only on
// request.
constexpr SecCSFlags kStaticCheckFlags =
    kSecCSCheckAllArchitectures | kSecCSDoNotValidateResources | kSecCSStrictValidate;  // 0x15

enum OriginClass {
    kOriginNone = 0,
    kOriginApple = 1,
    kOriginIdentifiedDeveloper = 2,
    kOriginMacAppStore = 3
};

// compare clamps the length to the text, so a text shorter than the prefix does not match.
bool BeginsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Entries match names that begin with them, so the empty entry matches
// every name. An entry that could not be deciphered matches no name on the
// allow list and every name on the deny list: either way the list refuses
// rather than admits.
bool ListMatches(const google::protobuf::RepeatedPtrField<std::string>& list, const char* name,
                 const char* fn, const char* what, bool undecipherableMatches) {
    const size_t nameLength = std::strlen(name);
    for (const std::string& entry : list) {
        // The length test has to come before memcmp, which would otherwise read past the end of a
        // name shorter than the entry. The entry "Dev" matches the name "Developer", but
        // "Developer" does not match the name "Dev".
        const bool matches =
            IsUndecipherableEntry(entry)
                ? undecipherableMatches
                : entry.size() <= nameLength && std::memcmp(name, entry.data(), entry.size()) == 0;
        if (matches) {
            LXLOG(LX_LOG_DEBUG, fn, "%s in %s list", name, what);
            return true;
        }
    }
    return false;
}

// The state of one inspection.
struct Inspection {
    // Starts false, so an inspection that stops early reports the file as not signed.
    bool verdict = false;
    bool resourcesValid = false;
    int origin = kOriginNone;
    // Set once a name has gone into the caller's record; without it LxSignInspectFile leaves the
    // valid fields unset.
    bool authorityRecorded = false;
    // Set when a non-empty allow list was applied to a valid signature, so the origin can be
    // reported even if the list then refused the signer.
    bool whiteListInUse = false;
    bool blackListed = false;
    // The verdict just before a deny-list match cleared it; it decides whether the origin is still
    // reported for a refused file.
    bool signedBeforeBlackList = false;
    // Ends the walk: a list has matched, and further certificates are not looked at.
    bool decided = false;
};

// Index 0 is the leaf, so 1 is its issuer and 2 the next one up. "Developer ID Certification
// Authority" at 1 sets kOriginIdentifiedDeveloper, and a name at 2 that does not begin with "Apple
// Root CA" takes it back to kOriginNone. A walk that ends at the leaf leaves kOriginNone.
void UpdateOrigin(Inspection& state, CFIndex index, const std::string& name) {
    if (index == 1) {
        if (BeginsWith(name, "Apple Code Signing Certification Authority"))
            state.origin = kOriginApple;
        else if (BeginsWith(name, "Developer ID Certification Authority"))
            state.origin = kOriginIdentifiedDeveloper;
        else if (BeginsWith(name, "Apple Worldwide Developer Relations Certification Authority"))
            state.origin = kOriginMacAppStore;
    } else if (index == 2) {
        if (state.origin != kOriginNone && !BeginsWith(name, "Apple Root CA"))
            state.origin = kOriginNone;
    }
}

// Null for kOriginNone tells LxSignInspectFile to leave obtainedFrom as it is.
const char* OriginText(int origin) {
    switch (origin) {
    case kOriginApple:
        return "Apple";
    case kOriginIdentifiedDeveloper:
        return "Identified Developer";
    case kOriginMacAppStore:
        return "Mac App Store";
    default:
        return nullptr;
    }
}

// Steps 4 to 6: the validity checks and their error text.
void CheckValidity(SecStaticCodeRef code, bool checkResources, const char* path, Inspection& state,
                   SignInfo* info) {
    CFRef<CFErrorRef> error;
    OSStatus validity = SecStaticCodeCheckValidityWithErrors(code, kStaticCheckFlags, nullptr,
                                                             error.initializeInto());
    LXLOG(LX_LOG_DEBUG, kFn, "sign return %d", static_cast<int>(validity));
    if (validity == 0 && !error) {
        state.verdict = true;
        // A resource failure goes into resourcesValid alone and does not lower the verdict. The
        // check is skipped when the first one failed.
        if (checkResources) {
            validity = SecStaticCodeCheckValidityWithErrors(code, kSecCSDefaultFlags, nullptr,
                                                            error.initializeInto());
            state.resourcesValid = validity == 0 && !error;
            LXLOG(LX_LOG_DEBUG, kFn, "sign resource return %d", static_cast<int>(validity));
        }
    }
    // This is the status of the last check made, so with checkResources it can be nonzero although
    // the verdict is true.
    if (info) info->set_system_return(validity);
    if (error) {
        CFRef<CFStringRef> description(CFErrorCopyDescription(error.get()));
        const std::string text = LxSignText(description.get());
        if (!text.empty())
            LXLOG(LX_LOG_NOTICE, kFn, "%s sign error description %s", path, text.c_str());
    }
}

// Step 9.1 for a certificate with a common name: record it, classify the
// origin, and consult the allow and deny lists.
void JudgeName(LxSignatrue& self, CFIndex index, const std::string& name, const char* path,
               Inspection& state, SignInfo* info) {
    LXLOG(LX_LOG_DEBUG, kFn, "comm name = %s", name.c_str());
    if (info) {
        info->add_authority(name);
        state.authorityRecorded = true;
    }
    UpdateOrigin(state, index, name);
    // With a non-empty allow list the verdict drops to false and only a match restores it. Later
    // certificates then skip this block, so the first certificate with a name is the one compared
    // with the allow list. An empty allow list leaves the verdict alone.
    if (state.verdict) {
        if (!self.WhiteListIsEmpty()) {
            state.verdict = false;
            state.whiteListInUse = true;
        }
        if (self.inWhiteList(name.c_str())) {
            LXLOG(LX_LOG_INFO, kFn, "%s in white list %s", path, name.c_str());
            state.verdict = true;
            state.decided = true;
        }
    }
    // Runs after the allow list and whatever the verdict is, so a name on both lists is refused.
    if (self.inBlackList(name.c_str())) {
        LXLOG(LX_LOG_INFO, kFn, "%s is black list %s", path, name.c_str());
        // Has to be saved before the next line clears the verdict.
        state.signedBeforeBlackList = state.verdict;
        state.verdict = false;
        state.blackListed = true;
        state.decided = true;
    }
}

// Step 9: the certificates, leaf first, until one decides. False when the
// inspection ends without a trust evaluation (a deny-list match).
bool WalkCertificates(LxSignatrue& self, CFDictionaryRef dict, const char* path, Inspection& state,
                      SignInfo* info) {
    CFTypeRef value = CFDictionaryGetValue(dict, kSecCodeInfoCertificates);
    // Without a certificate array there is no name to judge, and the inspection goes on to the
    // trust evaluation.
    if (!value || CFGetTypeID(value) != CFArrayGetTypeID()) return true;
    CFArrayRef certs = static_cast<CFArrayRef>(value);
    const CFIndex count = CFArrayGetCount(certs);
    for (CFIndex i = 0; i < count; ++i) {
        SecCertificateRef cert =
            static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(certs, i)));
        CFRef<CFStringRef> commonName;
        if (SecCertificateCopyCommonName(cert, commonName.initializeInto()) == 0 && commonName) {
            const std::string name = LxSignText(commonName.get());
            if (!name.empty()) JudgeName(self, i, name, path, state, info);
        }
        // Comes before the two exits below, so the digest of the deciding certificate is recorded
        // as well.
        if (info) LxSignAddPublicKeyDigest(cert, info);
        if (state.blackListed) return false;
        if (state.decided) break;
    }
    return true;
}

// Steps 10 and 11. False when the inspection ends at once (step 13), true
// when step 12 follows.
bool EvaluateTrust(CFDictionaryRef dict, Inspection& state) {
    // An accepted result leaves the verdict as the earlier steps set it; this function never
    // raises it.
    CFTypeRef trust = CFDictionaryGetValue(dict, kSecCodeInfoTrust);
    if (!trust) {
        state.verdict = false;
        LXLOG(LX_LOG_INFO, kFn, "CANNOT find a valid certificate!!!\n");
        // With this flag and the verdict both false, LxSignInspectFile does not update
        // obtainedFrom.
        state.whiteListInUse = false;
        state.blackListed = false;
        return false;
    }
    SecTrustResultType result = kSecTrustResultInvalid;
    const OSStatus status =
        SecTrustEvaluate(static_cast<SecTrustRef>(const_cast<void*>(trust)), &result);
    // Unlike a refused result, a failed call keeps whiteListInUse, so the origin may still be
    // reported.
    if (status != 0) {
        LXLOG(LX_LOG_INFO, kFn, "evaluate the trust failed ret = %d \n", static_cast<int>(status));
        state.verdict = false;
        return true;
    }
    LXLOG(LX_LOG_INFO, kFn, "evaluate %d\r\n", static_cast<int>(result));
    const bool trusted = result == kSecTrustResultProceed || result == kSecTrustResultConfirm ||
                         result == kSecTrustResultUnspecified;
    if (!trusted) {
        state.verdict = false;
        LXLOG(LX_LOG_INFO, kFn, "certficate  is not in TRUST!!!\n");
        state.whiteListInUse = false;
        state.blackListed = false;
        return false;
    }
    LXLOG(
        LX_LOG_INFO, kFn, "the evaluate result is in TRUST %s\n",
        result == kSecTrustResultProceed ? "kSecTrustResultProceed" : "kSecTrustResultUnspecified");
    return true;
}

// Steps 4 to 12 on a static code object.
void InspectCode(LxSignatrue& self, SecStaticCodeRef code, bool checkResources, const char* path,
                 Inspection& state, SignInfo* info) {
    CheckValidity(code, checkResources, path, state, info);
    CFRef<CFDictionaryRef> dict;
    const OSStatus status =
        SecCodeCopySigningInformation(code, kSecCSSigningInformation, dict.initializeInto());
    if (status != 0 || !dict) {
        state.verdict = false;
    } else {
        // Filled before the walk, so a file refused by the deny list still has its identifier and
        // flags in the record.
        if (info) LxSignFillInfo(dict.get(), info);
        if (!WalkCertificates(self, dict.get(), path, state, info)) return;
        if (!EvaluateTrust(dict.get(), state)) return;
    }
    LXLOG(LX_LOG_INFO, kFn, "SecStaticCodeCheckValidity for %s: %d\r\n", path,
          static_cast<int>(status));
}

}  // namespace

// getObtainedFrom returns "Unknown" until an inspection records an origin.
LxSignatrue::LxSignatrue() : obtainedFrom(kUnknown) {}

LxSignatrue::~LxSignatrue() {
    blackList.Clear();
    whiteList.Clear();
}

// The pointer belongs to obtainedFrom; copy the text if it must outlive the object or a later
// inspection.
const char* LxSignatrue::getObtainedFrom() { return obtainedFrom.c_str(); }

bool LxSignatrue::WhiteListIsEmpty() {
    LXLOG(LX_LOG_INFO, "WhiteListIsEmpty", "white list size:%d", whiteList.size());
    return whiteList.empty();
}

bool LxSignatrue::inWhiteList(const char* name) {
    LXLOG(LX_LOG_INFO, "inWhiteList", "white list size:%d", whiteList.size());
    // A null name is on neither list, even when an entry would match every name.
    return name && ListMatches(whiteList, name, "inWhiteList", "white", false);
}

bool LxSignatrue::inBlackList(const char* name) {
    LXLOG(LX_LOG_INFO, "inBlackList", "black list size:%d", blackList.size());
    return name && ListMatches(blackList, name, "inBlackList", "black", true);
}

bool LxSignatrue::isFileSigned(const char* path) {
    bool verdict = false;
    isFileSigned(path, false, verdict, nullptr);
    return verdict;
}

int LxSignatrue::getFileSignature(const char* path, bool checkResources, SignInfo* info) {
    bool verdict = false;
    return isFileSigned(path, checkResources, verdict, info);
}

int LxSignatrue::isFileSigned(const char* path, bool checkResources, bool& isSigned,
                              SignInfo* info) {
    return LxSignInspectFile(*this, path, path, checkResources, isSigned, info);
}

int LxSignInspectFile(LxSignatrue& self, const char* openPath, const char* path,
                      bool checkResources, bool& isSigned, SignInfo* info) {
    Inspection state;
    // Set before the first return, so a caller that ignores the -1 still reads false.
    isSigned = false;
    if (!openPath || !path) {
        LXLOG(LX_LOG_DEBUG, kFn, "para is null");
        return -1;
    }
    CFRef<CFURLRef> url(CFURLCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(openPath),
        static_cast<CFIndex>(std::strlen(openPath)), kCFStringEncodingUTF8, nullptr));
    if (!url) {
        LXLOG(LX_LOG_DEBUG, kFn, "CFURLCreateWithBytes failed for %s!", path);
        return -1;
    }

    CFRef<SecStaticCodeRef> code;
    OSStatus status =
        SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code.initializeInto());
    LXLOG(LX_LOG_DEBUG, kFn, "SecStaticCodeCreateWithPath for %s: %d\r\n", path,
          static_cast<int>(status));
    // A failure here skips the inspection but is not an error return: the verdict stays false and
    // the result is 0.
    if (status != 0) {
        LXLOG(LX_LOG_INFO, kFn, "error for %s SecStaticCodeCreateWithPath %d", path,
              static_cast<int>(status));
    } else {
        InspectCode(self, code.get(), checkResources, path, state, info);
    }

    if (info && state.authorityRecorded) {
        info->set_valid(state.verdict);
        info->set_valid_resource(state.resourcesValid && checkResources);
    }
    // The origin is reported when the file passed, when the allow list was in use, or when only
    // the deny list turned a true verdict to false. A signature that failed the validity check
    // meets none of these.
    if (state.whiteListInUse || state.verdict ||
        (state.blackListed && state.signedBeforeBlackList)) {
        if (const char* origin = OriginText(state.origin)) self.obtainedFrom = origin;
    }
    LXLOG(LX_LOG_INFO, kFn, "finish result %d", state.verdict ? 1 : 0);
    isSigned = state.verdict;
    // 0 says that the inspection ran, not that the file is signed; the answer is in isSigned.
    return 0;
}

}  // namespace obrix
}  // namespace lum

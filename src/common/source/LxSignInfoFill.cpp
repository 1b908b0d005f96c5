/*
 * Turns what the Security framework reports about a signature into fields of a SignInfo record.
 * LxSignFillInfo reads the signing-information dictionary once per file, while
 * LxSignAddPublicKeyDigest is called once per certificate and appends to a list. A value that is
 * missing, of the wrong type or not convertible leaves its field untouched instead of failing the
 * inspection, so a reader has to allow for unset fields. Both functions write through info without
 * testing it, so the caller must pass a record.
 */
#include <CommonCrypto/CommonDigest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CFRef.h"
#include "LxLogging.h"
#include "LxSignInspect.h"
#include "LxSignKeys.h"
#include "LxUtil.h"

namespace lum {
namespace obrix {

namespace {

const char kFn[] = "isFileSigned";

// Public keys of certificates became readable on macOS 10.12; every Linux
// build has the call, so the check always passes here.
bool PublicKeyCallAvailable() { return true; }

// The Obrix keys are created at load time and are null if that failed; a null key counts as an
// absent entry. The result is borrowed from the dictionary and must not be released.
CFTypeRef Lookup(CFDictionaryRef dict, CFStringRef key) {
    return key ? CFDictionaryGetValue(dict, key) : nullptr;
}

void FillFlags(CFDictionaryRef dict, SignInfo* info) {
    CFTypeRef value = Lookup(dict, ObrixFlags);
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return;
    int flags = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &flags);
    // The cast keeps the bit pattern: an int of -1 is stored as 4294967295.
    info->set_flags(static_cast<uint32_t>(flags));
    LXLOG(LX_LOG_DEBUG, kFn, "flags is %d", flags);
}

// An absent entry, one that is not a string and an empty string all come back as "", which
// LxSignFillInfo takes as nothing to set.
std::string StringValue(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef value = Lookup(dict, key);
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::string();
    return LxSignText(static_cast<CFStringRef>(value));
}

void FillEntitlements(CFDictionaryRef dict, SignInfo* info) {
    CFTypeRef value = Lookup(dict, ObrixEntitlements);
    if (!value) return;
    CFRef<CFDataRef> xml(CFPropertyListCreateData(kCFAllocatorDefault, value,
                                                  kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!xml) return;
    const CFIndex length = CFDataGetLength(xml.get());
    if (length < 0) return;
    // CFData carries no terminating NUL, so the extra zero byte ends the text for the setter,
    // which takes a C string.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    if (length > 0)
        std::memcpy(text.data(), CFDataGetBytePtr(xml.get()), static_cast<size_t>(length));
    info->set_entitlements(text.data());
}

}  // namespace

std::string LxSignText(CFStringRef text) {
    std::string out;
    if (text) LxGetStringFromCFString(text, out);
    return out;
}

void LxSignFillInfo(CFDictionaryRef dict, SignInfo* info) {
    FillFlags(dict, info);
    std::string identifier = StringValue(dict, kSecCodeInfoIdentifier);
    if (!identifier.empty()) {
        info->set_identifier(identifier);
        LXLOG(LX_LOG_DEBUG, kFn, "identifier is %s", identifier.c_str());
    }
    std::string team = StringValue(dict, ObrixTeamIdentifier);
    if (!team.empty()) {
        info->set_team_identifer(team);
        LXLOG(LX_LOG_DEBUG, kFn, "team identifier is %s", team.c_str());
    }
    FillEntitlements(dict, info);
}

void LxSignAddPublicKeyDigest(SecCertificateRef certificate, SignInfo* info) {
    CFRef<SecKeyRef> key;
    if (SecCertificateCopyPublicKey(certificate, key.initializeInto()) != 0 || !key) return;
    if (!PublicKeyCallAvailable()) return;
    CFRef<CFDataRef> external(SecKeyCopyExternalRepresentation(key.get(), nullptr));
    if (!external) return;
    const CFIndex length = CFDataGetLength(external.get());
    // The digest call takes a 32-bit length; no public key comes near it.
    if (length < 0 || static_cast<unsigned long long>(length) > 0xffffffffull) return;
    // The extra byte keeps the request above zero, since malloc(0) may return null and would look
    // like a failure here.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!copy) {
        LXLOG(LX_LOG_ERROR, kFn, "unable to malloc memory for strsha256");
        return;
    }
    if (length > 0)
        std::memcpy(copy, CFDataGetBytePtr(external.get()), static_cast<size_t>(length));
    unsigned char digest[CC_SHA256_DIGEST_LENGTH] = {};
    CC_SHA256(copy, static_cast<CC_LONG>(length), digest);
    std::free(copy);
    char hex[2 * CC_SHA256_DIGEST_LENGTH + 1] = {};
    // Each step writes two digits and a NUL that the next step overwrites: byte 0x0a at i = 1 puts
    // "0a" at offsets 2 and 3. The last step, i = 31, ends with the NUL at offset 64, the final
    // byte of hex.
    for (int i = 0; i < CC_SHA256_DIGEST_LENGTH; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // A certificate that returned early above adds nothing, so positions in this list need not
    // line up with those in the authority list.
    info->add_publickeysha256(hex);
    LXLOG(LX_LOG_DEBUG, kFn, "use SecKeyGetCSSMKey get publick key sha256 is %s", hex);
}

}  // namespace obrix
}  // namespace lum

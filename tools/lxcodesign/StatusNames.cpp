/*
 * Turns status numbers and code-signature flag words into text for printing. Two constant tables
 * hold the spellings, and linear searches over them back the public functions: the bare status
 * name feeds the form with its number, and the list of flag names feeds the one-line flags text.
 * Whole sentences for a status come from the Security library rather than from a table. No state
 * is kept between calls.
 */
#include "StatusNames.h"

#include <Security/Security.h>

#include <cstdio>

#include "CFRef.h"
#include "HexText.h"
#include "LxUtil.h"

namespace lxcodesign {
namespace {

struct NamedStatusEntry {
    OSStatus status;
    const char* name;
};

// A status without a row still prints, as "unknown status" with its number, so supporting a new
// one takes just another row.
constexpr NamedStatusEntry kStatusNames[] = {
    {errSecSuccess, "errSecSuccess"},
    {errSecUnimplemented, "errSecUnimplemented"},
    {errSecParam, "errSecParam"},
    {errSecAllocate, "errSecAllocate"},
    {errSecDecode, "errSecDecode"},
    {errSecItemNotFound, "errSecItemNotFound"},
    {errSecCSUnimplemented, "errSecCSUnimplemented"},
    {errSecCSInvalidObjectRef, "errSecCSInvalidObjectRef"},
    {errSecCSInvalidFlags, "errSecCSInvalidFlags"},
    {errSecCSObjectRequired, "errSecCSObjectRequired"},
    {errSecCSStaticCodeNotFound, "errSecCSStaticCodeNotFound"},
    {errSecCSUnsigned, "errSecCSUnsigned"},
    {errSecCSSignatureFailed, "errSecCSSignatureFailed"},
    {errSecCSSignatureNotVerifiable, "errSecCSSignatureNotVerifiable"},
    {errSecCSSignatureUnsupported, "errSecCSSignatureUnsupported"},
    {errSecCSResourcesNotSealed, "errSecCSResourcesNotSealed"},
    {errSecCSResourcesNotFound, "errSecCSResourcesNotFound"},
    {errSecCSResourcesInvalid, "errSecCSResourcesInvalid"},
    {errSecCSBadResource, "errSecCSBadResource"},
    {errSecCSReqUnsupported, "errSecCSReqUnsupported"},
    {errSecCSReqFailed, "errSecCSReqFailed"},
    {errSecCSBadObjectFormat, "errSecCSBadObjectFormat"},
    {errSecCSInternalError, "errSecCSInternalError"},
    {errSecCSSignatureInvalid, "errSecCSSignatureInvalid"},
    {errSecCSInfoPlistFailed, "errSecCSInfoPlistFailed"},
    {errSecCSUnsupportedDigestAlgorithm, "errSecCSUnsupportedDigestAlgorithm"},
    {CSSMERR_TP_NOT_TRUSTED, "CSSMERR_TP_NOT_TRUSTED"},
};

// A row must hold a single bit: FlagNames compares it with a one-bit mask, so a row combining two
// bits would never match.
struct NamedFlag {
    uint32_t bit;
    const char* name;
};

// The names the flags have in signing tools' option lists.
constexpr NamedFlag kFlagNames[] = {
    {kSecCodeSignatureHost, "host"},
    {kSecCodeSignatureAdhoc, "adhoc"},
    {kSecCodeSignatureForceHard, "hard"},
    {kSecCodeSignatureForceKill, "kill"},
    {kSecCodeSignatureForceExpiration, "expires"},
    {kSecCodeSignatureRestrict, "restrict"},
    {kSecCodeSignatureEnforcement, "enforcement"},
    {kSecCodeSignatureLibraryValidation, "library-validation"},
    {kSecCodeSignatureRuntime, "runtime"},
    {kSecCodeSignatureLinkerSigned, "linker-signed"},
};

}  // namespace

// Both returns hand out string literals, so the caller may keep the pointer and must not free it.
const char* StatusName(OSStatus status) {
    for (const NamedStatusEntry& entry : kStatusNames)
        if (entry.status == status) return entry.name;
    return "unknown status";
}

std::string NamedStatus(OSStatus status) {
    return std::string(StatusName(status)) + " (" + std::to_string(status) + ")";
}

std::string StatusSentence(OSStatus status) {
    // The Copy call hands over a reference that has to be released, hence the CFRef. A null
    // message leaves the text empty.
    CFRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
    std::string text;
    if (message) LxGetStringFromCFString(message.get(), text);
    return text;
}

std::vector<std::string> FlagNames(uint32_t flags) {
    std::vector<std::string> names;
    // Going up from bit 0 fixes the order of the names: 0x20002 meets 0x2 first and 0x20000 later,
    // giving "adhoc" and then "linker-signed".
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t mask = uint32_t{1} << bit;
        if ((flags & mask) == 0) continue;
        const char* name = nullptr;
        for (const NamedFlag& flag : kFlagNames)
            if (flag.bit == mask) name = flag.name;
        names.push_back(name != nullptr ? name : HexNumber(mask));
    }
    return names;
}

std::string FlagsText(uint32_t flags) {
    std::string names;
    // The separator is chosen while `names` may still be empty, so no comma leads the list.
    for (const std::string& name : FlagNames(flags)) names += (names.empty() ? "" : ", ") + name;
    return HexNumber(flags) + " (" + (names.empty() ? "none" : names) + ")";
}

}  // namespace lxcodesign

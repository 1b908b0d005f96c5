#include "SecObjects.h"

namespace {

// The text points at a string literal, which lives as long as the library is loaded, so entries
// own nothing and the table can be constexpr.
struct StatusText {
    OSStatus status;
    const char* text;
};

// One line per status the layer can answer.
constexpr StatusText kStatusTexts[] = {
    {errSecSuccess, "No error."},
    {errSecUnimplemented, "Function or operation not implemented."},
    {errSecParam, "One or more parameters passed to a function were not valid."},
    {errSecAllocate, "Failed to allocate memory."},
    {errSecDecode, "Unable to decode the provided data."},
    {errSecItemNotFound, "The specified item could not be found."},
    {errSecCSUnimplemented, "Code signing function or operation not implemented."},
    {errSecCSInvalidObjectRef, "Invalid code object reference."},
    {errSecCSInvalidFlags, "Invalid flags passed to a code signing function."},
    {errSecCSObjectRequired, "A code object is required."},
    {errSecCSStaticCodeNotFound, "The code object could not be found."},
    {errSecCSUnsigned, "The code object is not signed at all."},
    {errSecCSSignatureFailed,
     "The signature is invalid: a sealed hash or the signature does not match."},
    {errSecCSSignatureNotVerifiable, "The signature cannot be verified."},
    {errSecCSSignatureUnsupported, "The signature uses an unsupported format."},
    {errSecCSResourcesNotSealed, "The resources are not sealed."},
    {errSecCSResourcesNotFound, "The sealed resources cannot be found."},
    {errSecCSResourcesInvalid, "The sealed resources are invalid."},
    {errSecCSBadResource, "A sealed resource is missing or invalid."},
    {errSecCSReqUnsupported, "Code requirements are not supported."},
    {errSecCSReqFailed, "The code does not satisfy the requirement."},
    {errSecCSBadObjectFormat, "The code object is malformed."},
    {errSecCSInternalError, "Internal error in the code signing layer."},
    {errSecCSSignatureInvalid, "The signature data is malformed."},
    {errSecCSInfoPlistFailed, "The sealed Info.plist cannot be checked."},
    {errSecCSUnsupportedDigestAlgorithm, "The signature uses an unsupported digest algorithm."},
    {CSSMERR_TP_NOT_TRUSTED, "The certificate chain is not trusted."},
};

}  // namespace

extern "C" CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved) {
    if (reserved != nullptr) return nullptr;
    for (const StatusText& entry : kStatusTexts)
        if (entry.status == status)
            return CFStringCreateWithCString(nullptr, entry.text, kCFStringEncodingUTF8);
    return nullptr;
}

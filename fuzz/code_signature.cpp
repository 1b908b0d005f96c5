// Static code-signature inspection of a hostile file (thin and universal
// Mach-O, ELF, anything else), as the plug-in's inspector runs it before
// loading a library: both validity checks, the signing information, the
// certificates, their keys and the trust evaluation.
//
// Properties: a signed verdict comes only with a passed check, a recorded
// signer and valid set; valid_resource implies valid; key digests are 64
// lowercase hex digits; the entitlements the signing information offers as
// a dictionary are a valid property list.
#include <sys/mman.h>
#include <unistd.h>

#include <Security/SecLinuxExtensions.h>
#include <Security/Security.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CFRef.h"
#include "UniqueFd.h"
#include "FuzzCheck.h"
#include "LxSignatrue.h"
#include "ObrixX.pb.h"

using lum::obrix::SignInfo;

namespace {

// The bytes as a file that only this process sees; the Security layer
// opens "/proc/self/fd/N" like any path.
lx::UniqueFd memoryFile(const uint8_t* data, size_t size) {
    lx::UniqueFd fd(::memfd_create("code", MFD_CLOEXEC));
    FUZZ_CHECK(fd.valid(), "memfd_create failed");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd.get(), data + done, size - done);
        FUZZ_CHECK(n > 0, "cannot write the input");
        done += static_cast<size_t>(n);
    }
    return fd;
}

bool isLowerHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

struct Inspection {
    int rc = 0;
    bool isSigned = false;
    SignInfo info;
};

Inspection inspect(const std::string& path) {
    Inspection result;
    lum::obrix::LxSignatrue inspector;
    result.rc = inspector.isFileSigned(path.c_str(), true, result.isSigned, &result.info);
    return result;
}

// The signing information with the requirement part, which the inspection
// does not ask for.
void checkRequirementInformation(const std::string& path) {
    CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
        static_cast<CFIndex>(path.size()), false));
    CFRef<SecStaticCodeRef> code;
    const OSStatus created =
        SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code.initializeInto());
    FUZZ_CHECK(created == errSecSuccess, "a memory file gave no code object: %d",
               static_cast<int>(created));
    CFRef<CFDictionaryRef> information;
    if (SecCodeCopySigningInformation(code.get(), kSecCSRequirementInformation,
                                      information.initializeInto()) != errSecSuccess ||
        !information)
        return;
    const void* entitlements = CFDictionaryGetValue(information.get(), CFSTR("entitlements-dict"));
    if (entitlements == nullptr) return;
    FUZZ_CHECK(CFGetTypeID(entitlements) == CFDictionaryGetTypeID() &&
                   CFPropertyListIsValid(entitlements, kCFPropertyListBinaryFormat_v1_0),
               "the entitlements are not a property-list dictionary");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The fixture signers' roots, so well-formed fixture signatures reach a
    // trusted verdict and the later steps.
    SecLinuxSetAnchorsFile(LXFB_FUZZ_CODESIGN_ANCHORS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lx::UniqueFd file = memoryFile(data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());

    const Inspection first = inspect(path);
    FUZZ_CHECK(first.rc == 0, "inspection answered %d", first.rc);
    const SignInfo& info = first.info;
    if (first.isSigned)
        FUZZ_CHECK(info.system_return() == 0 && info.authority_size() > 0 && info.valid(),
                   "signed, but check %d, %d signers, valid %d", info.system_return(),
                   info.authority_size(), info.valid());
    if (info.has_valid()) FUZZ_CHECK(info.authority_size() > 0, "valid written without a signer");
    if (info.valid_resource()) FUZZ_CHECK(info.valid(), "resources valid for an invalid signature");
    for (const std::string& digest : info.publickeysha256())
        FUZZ_CHECK(isLowerHexDigest(digest), "key digest \"%s\"", digest.c_str());

    checkRequirementInformation(path);
    return 0;
}

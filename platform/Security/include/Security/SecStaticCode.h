// Static code objects: code on disk, inspected without running it.
#ifndef LX_SECURITY_SECSTATICCODE_H
#define LX_SECURITY_SECSTATICCODE_H

#include <Security/CSCommon.h>

#ifdef __cplusplus
extern "C" {
#endif

CFTypeID SecStaticCodeGetTypeID(void);

// Opens the file at `path` (a file URL; "/proc/self/fd/N" works) once and
// keeps that one descriptor and mapping for every later check, so all
// answers describe the same bytes. Mach-O (thin and universal) and ELF files
// carry signatures; any other regular file is a code object without one.
// errSecCSStaticCodeNotFound when the file cannot be opened or is not a
// regular file; errSecParam for null arguments or nonzero flags.
OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* staticCode);

// Checks the signature: page and special-slot hashes of the strongest
// CodeDirectory, the CMS signature over the CodeDirectory, the binding of
// every CodeDirectory by the signer, and the trust of the signer's chain.
// `requirement` must be null (requirements are not supported:
// errSecCSReqUnsupported).
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                    SecRequirementRef requirement);

// As SecStaticCodeCheckValidity; on failure *errors (when not null) receives
// a CFError of the domain kCFErrorDomainOSStatus whose code is the status.
OSStatus SecStaticCodeCheckValidityWithErrors(SecStaticCodeRef staticCode, SecCSFlags flags,
                                              SecRequirementRef requirement, CFErrorRef* errors);

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECSTATICCODE_H

// Linux-only additions to the Security layer.
#ifndef LX_SECURITY_SECLINUXEXTENSIONS_H
#define LX_SECURITY_SECLINUXEXTENSIONS_H

#ifdef __cplusplus
extern "C" {
#endif

// Replaces, for this process, the PEM file of trusted code-signing anchors
// ("<product root>/Library/Application Support/Lumorandix/common/trust/
// codesign-anchors.pem" by default). A null or empty path restores the
// default. Trust objects made afterwards use the new file.
void SecLinuxSetAnchorsFile(const char* path);

#ifdef __cplusplus
}
#endif

#endif  // LX_SECURITY_SECLINUXEXTENSIONS_H

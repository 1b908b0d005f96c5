// Pieces of one signature inspection that fill the caller's SignInfo record.
#ifndef LX_SIGN_INSPECT_H
#define LX_SIGN_INSPECT_H

#include <Security/Security.h>

#include <string>

#include "ObrixX.pb.h"

namespace lum {
namespace obrix {

class LxSignatrue;

// LxSignatrue::isFileSigned on the file `openPath` whose log lines name
// `shownPath` instead: the checked loader inspects a sealed copy of the
// caller's file and reports the file the caller asked for.
int LxSignInspectFile(LxSignatrue& self, const char* openPath, const char* shownPath,
                      bool checkResources, bool& isSigned, SignInfo* info);

// Flags, identifier, team identifier and entitlements from the
// signing-information dictionary, each only when present.
void LxSignFillInfo(CFDictionaryRef information, SignInfo* info);

// Appends the SHA-256 of the certificate's public key (external
// representation, 64 lowercase hex digits) when the key is available.
void LxSignAddPublicKeyDigest(SecCertificateRef certificate, SignInfo* info);

// UTF-8 text of a CoreFoundation string; empty for null or unconvertible.
std::string LxSignText(CFStringRef text);

}  // namespace obrix
}  // namespace lum

#endif  // LX_SIGN_INSPECT_H

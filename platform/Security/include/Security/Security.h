// The Security layer: static code signatures, certificates, keys and trust.
#ifndef LX_SECURITY_SECURITY_H
#define LX_SECURITY_SECURITY_H

#include <Security/SecBase.h>
#include <Security/CSCommon.h>
#include <Security/SecCertificate.h>
#include <Security/SecCode.h>
#include <Security/SecKey.h>
#include <Security/SecStaticCode.h>
#include <Security/SecTrust.h>

#endif  // LX_SECURITY_SECURITY_H

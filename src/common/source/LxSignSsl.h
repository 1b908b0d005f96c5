// Owning holders for the OpenSSL objects the code-signing code creates.
// Each holder frees its object with the matching OpenSSL free function;
// release() hands ownership to OpenSSL calls that take it over (add0_*).
#ifndef LX_SIGN_SSL_H
#define LX_SIGN_SSL_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace lum {
namespace obrix {

template <typename T, void (*Free)(T*)>
struct LxSslDeleter {
    void operator()(T* object) const { Free(object); }
};

template <typename T, void (*Free)(T*)>
using LxSslPtr = std::unique_ptr<T, LxSslDeleter<T, Free>>;

inline void LxFreeX509Stack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }

using LxBio = LxSslPtr<BIO, BIO_free_all>;
using LxX509 = LxSslPtr<X509, X509_free>;
using LxX509Stack = LxSslPtr<STACK_OF(X509), LxFreeX509Stack>;
using LxX509Name = LxSslPtr<X509_NAME, X509_NAME_free>;
using LxX509Extension = LxSslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using LxX509Attribute = LxSslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using LxEvpPkey = LxSslPtr<EVP_PKEY, EVP_PKEY_free>;
using LxEvpMdCtx = LxSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using LxCms = LxSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using LxAsn1Object = LxSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using LxAsn1Time = LxSslPtr<ASN1_TIME, ASN1_TIME_free>;
using LxAsn1Integer = LxSslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using LxAsn1OctetString = LxSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using LxTsReq = LxSslPtr<TS_REQ, TS_REQ_free>;
using LxTsResp = LxSslPtr<TS_RESP, TS_RESP_free>;
using LxTsRespCtx = LxSslPtr<TS_RESP_CTX, TS_RESP_CTX_free>;
using LxTsMsgImprint = LxSslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using LxX509Algor = LxSslPtr<X509_ALGOR, X509_ALGOR_free>;

}  // namespace obrix
}  // namespace lum

#endif  // LX_SIGN_SSL_H

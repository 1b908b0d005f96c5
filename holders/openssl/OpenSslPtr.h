// One owner type per kind of OpenSSL object, each an lx::CPtr freed with the
// kind's own free function; kinds that OpenSSL counts can also be retained.
#ifndef LX_OPENSSL_PTR_H
#define LX_OPENSSL_PTR_H

#include "CPtr.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace lx {

// Stacks free their elements with them.
inline void freeX509Stack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
inline void freeX509NameStack(STACK_OF(X509_NAME) * names) {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
}
inline void freeAsn1TypeStack(STACK_OF(ASN1_TYPE) * values) {
    sk_ASN1_TYPE_pop_free(values, ASN1_TYPE_free);
}

// No BIO of this project is chained, so freeing the chain frees the one BIO.
using BioPtr = CPtr<BIO, BIO_free_all, BIO_up_ref>;
using X509Ptr = CPtr<X509, X509_free, X509_up_ref>;
using X509StackPtr = CPtr<STACK_OF(X509), freeX509Stack>;
using X509NamePtr = CPtr<X509_NAME, X509_NAME_free>;
using X509NameStackPtr = CPtr<STACK_OF(X509_NAME), freeX509NameStack>;
using X509ExtensionPtr = CPtr<X509_EXTENSION, X509_EXTENSION_free>;
using X509AttributePtr = CPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using X509AlgorPtr = CPtr<X509_ALGOR, X509_ALGOR_free>;
using X509CrlPtr = CPtr<X509_CRL, X509_CRL_free, X509_CRL_up_ref>;
using X509StorePtr = CPtr<X509_STORE, X509_STORE_free, X509_STORE_up_ref>;
using X509StoreCtxPtr = CPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using EvpPkeyPtr = CPtr<EVP_PKEY, EVP_PKEY_free, EVP_PKEY_up_ref>;
using EvpMdCtxPtr = CPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherCtxPtr = CPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using CmsPtr = CPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using Pkcs7Ptr = CPtr<PKCS7, PKCS7_free>;
using Asn1ObjectPtr = CPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1TimePtr = CPtr<ASN1_TIME, ASN1_TIME_free>;
using Asn1IntegerPtr = CPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1OctetStringPtr = CPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Asn1TypeStackPtr = CPtr<STACK_OF(ASN1_TYPE), freeAsn1TypeStack>;
using TsReqPtr = CPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = CPtr<TS_RESP, TS_RESP_free>;
using TsRespCtxPtr = CPtr<TS_RESP_CTX, TS_RESP_CTX_free>;
using TsMsgImprintPtr = CPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsTstInfoPtr = CPtr<TS_TST_INFO, TS_TST_INFO_free>;
using SslCtxPtr = CPtr<SSL_CTX, SSL_CTX_free, SSL_CTX_up_ref>;
using SslPtr = CPtr<SSL, SSL_free, SSL_up_ref>;
using SslSessionPtr = CPtr<SSL_SESSION, SSL_SESSION_free, SSL_SESSION_up_ref>;

}  // namespace lx

#endif  // LX_OPENSSL_PTR_H

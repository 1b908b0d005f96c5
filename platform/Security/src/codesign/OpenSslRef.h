// RAII holders for OpenSSL objects: one owner type per handle type.
#ifndef LX_SECURITY_OPENSSL_REF_H
#define LX_SECURITY_OPENSSL_REF_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace lxsec {

// The free function is a template argument, so the deleter holds no state and the pointer stays
// the size of a raw one.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

// BIO_free returns an int, so it does not fit the deleter's void signature. It frees a single BIO,
// not a chain.
inline void freeBio(BIO* b) { BIO_free(b); }
// Frees the certificates along with the stack, so the stack must own a reference to each; a stack
// of borrowed pointers would release them twice.
inline void freeX509Stack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }
inline void freeAsn1TypeStack(STACK_OF(ASN1_TYPE)* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }

using BioPtr = OpenSslPtr<BIO, freeBio>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509StackPtr = OpenSslPtr<STACK_OF(X509), freeX509Stack>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using Pkcs7Ptr = OpenSslPtr<PKCS7, PKCS7_free>;
using TsTstInfoPtr = OpenSslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using Asn1TypeStackPtr = OpenSslPtr<STACK_OF(ASN1_TYPE), freeAsn1TypeStack>;
using Asn1ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Shares ownership of an X509 (one more reference).
inline X509Ptr retainX509(X509* cert) {
    // Null gives an empty holder. Otherwise the added reference is the one the holder later frees,
    // leaving the caller's own reference untouched.
    if (cert != nullptr) X509_up_ref(cert);
    return X509Ptr(cert);
}

}  // namespace lxsec

#endif  // LX_SECURITY_OPENSSL_REF_H

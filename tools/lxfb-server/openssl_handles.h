/*
 * Gives OpenSSL's C objects unique_ptr owners: each deleter calls the free function of its type,
 * and the aliases at the end join the two. For reference-counted types such as X509 and SSL_CTX,
 * freeing gives up one reference, so a handle must be given a reference of its own: the result of
 * a get1 call, not of a get0 call.
 */
#ifndef LXFB_SERVER_OPENSSL_HANDLES_H
#define LXFB_SERVER_OPENSSL_HANDLES_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

// One owner per kind of OpenSSL object, for the server and its tests.
namespace lxfb_server {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
// Frees the names along with the stack, so a stack whose names belong to another object must not
// be put in this handle.
struct X509NameStackFree {
  void operator()(STACK_OF(X509_NAME) * names) const {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
  }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509ExtensionFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslSessionFree {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509NameStackPtr = std::unique_ptr<STACK_OF(X509_NAME), X509NameStackFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, X509ExtensionFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionFree>;

}  // namespace lxfb_server

#endif

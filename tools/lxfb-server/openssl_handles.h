#ifndef LXFB_SERVER_OPENSSL_HANDLES_H
#define LXFB_SERVER_OPENSSL_HANDLES_H

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>

namespace lxfb_server {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509NameStackFree {
  void operator()(STACK_OF(X509_NAME) * names) const {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
  }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509NameStackPtr = std::unique_ptr<STACK_OF(X509_NAME), X509NameStackFree>;

}  // namespace lxfb_server

#endif

// Owners of the OpenSSL objects the utility library uses.
#ifndef LX_OPENSSL_HOLDERS_H
#define LX_OPENSSL_HOLDERS_H

#include <openssl/evp.h>

#include <memory>

namespace lx {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace lx

#endif  // LX_OPENSSL_HOLDERS_H

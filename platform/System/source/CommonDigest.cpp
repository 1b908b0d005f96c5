/*
 * Computes SHA-256 through an OpenSSL context kept behind `opaque`: Init allocates it, Update
 * feeds it and Final frees it. While `opaque` is null, Update and Final answer 0.
 */
#include <openssl/evp.h>

#include "CommonCrypto/CommonDigest.h"

namespace {

EVP_MD_CTX* State(CC_SHA256_CTX* c) { return static_cast<EVP_MD_CTX*>(c->opaque); }

}  // namespace

int CC_SHA256_Init(CC_SHA256_CTX* c) {
    if (!c) return 0;
    c->opaque = EVP_MD_CTX_new();
    if (c->opaque && EVP_DigestInit_ex(State(c), EVP_sha256(), nullptr) == 1) return 1;
    // Freeing null does nothing, so a failed allocation and a failed init share this path.
    EVP_MD_CTX_free(State(c));
    c->opaque = nullptr;
    return 0;
}

int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len) {
    if (!c || !c->opaque || (!data && len > 0)) return 0;
    return EVP_DigestUpdate(State(c), data, len) == 1;
}

int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c) {
    if (!c || !c->opaque) return 0;
    // A null `md` gives 0 but still reaches the free below, so the context does not leak.
    const int ok = md && EVP_DigestFinal_ex(State(c), md, nullptr) == 1;
    EVP_MD_CTX_free(State(c));
    c->opaque = nullptr;
    return ok;
}

unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md) {
    if (!md || (!data && len > 0)) return nullptr;
    return EVP_Digest(data, len, md, nullptr, EVP_sha256(), nullptr) == 1 ? md : nullptr;
}

// The SHA-256 digest calls of the macOS system library, over OpenSSL.
#ifndef LX_SYSTEM_COMMON_DIGEST_H
#define LX_SYSTEM_COMMON_DIGEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CC_LONG;

#define CC_SHA256_DIGEST_LENGTH 32
#define CC_SHA256_BLOCK_BYTES 64

// Incremental state. Every CC_SHA256_Init must be followed by CC_SHA256_Final,
// which releases what Init took.
typedef struct CC_SHA256state_st {
    void* opaque;
} CC_SHA256_CTX;

// Each returns 1 on success, 0 on failure.
int CC_SHA256_Init(CC_SHA256_CTX* c);
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len);
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c);

// The digest of `len` bytes at `data`, written to `md`
// (CC_SHA256_DIGEST_LENGTH bytes). Returns `md`, or null on failure.
unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md);

#ifdef __cplusplus
}
#endif

#endif  // LX_SYSTEM_COMMON_DIGEST_H

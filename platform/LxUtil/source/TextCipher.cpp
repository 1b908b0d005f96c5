// NewEncryptStr / NewDecryptStr: AES-256-GCM with the machine's key.
//
// Enciphered form: "LXE1:" followed by base64 of nonce (12 bytes),
// ciphertext (as long as the plain text) and tag (16 bytes). The prefix is
// also the additional authenticated data, so a text cannot be moved to
// another version of the form.
#include <limits.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include <string>
#include <vector>

#include "Base64.h"
#include "CipherKey.h"
#include "ExportedApi.h"
#include "OpenSslPtr.h"
#include "UtilDebug.h"

namespace {

constexpr char kPrefix[] = "LXE1:";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// The callers' buffers; an enciphered text is never longer.
constexpr size_t kTextBufferBytes = 40960;

// Bytes of the whole enciphered text, NUL included, for `plainLength` bytes.
size_t EncipheredSize(size_t plainLength) {
    return kPrefixLength + lx::Base64EncodedSize(kNonceBytes + plainLength + kTagBytes) + 1;
}

bool Seal(const lx::CipherKey& key, const unsigned char* plain, size_t length,
          std::vector<unsigned char>& sealed) {
    sealed.assign(kNonceBytes + length + kTagBytes, 0);
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceBytes;
    unsigned char* tag = body + length;
    lx::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int tail = 0;
    return ctx && RAND_bytes(nonce, kNonceBytes) == 1 &&
           EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &n,
                             reinterpret_cast<const unsigned char*>(kPrefix), kPrefixLength) == 1 &&
           EVP_EncryptUpdate(ctx.get(), body, &n, plain, static_cast<int>(length)) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
}

// Deciphers nonce | ciphertext | tag into `plain`; false when it does not
// authenticate.
bool Open(const lx::CipherKey& key, std::vector<unsigned char>& sealed,
          std::vector<unsigned char>& plain) {
    if (sealed.size() < kNonceBytes + kTagBytes) return false;
    const size_t length = sealed.size() - kNonceBytes - kTagBytes;
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceBytes;
    unsigned char* tag = body + length;
    plain.assign(length + 1, 0);
    lx::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int tail = 0;
    return ctx &&
           EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
           EVP_DecryptUpdate(ctx.get(), nullptr, &n,
                             reinterpret_cast<const unsigned char*>(kPrefix), kPrefixLength) == 1 &&
           EVP_DecryptUpdate(ctx.get(), plain.data(), &n, body, static_cast<int>(length)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &tail) == 1;
}

void Wipe(std::vector<unsigned char>& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Leaves `text` empty, with nothing of the refused text behind it.
int Refuse(char* text, size_t length, const char* reason) {
    memset(text, 0, length);
    lx::UtilLog(4, "%s %s", "NewDecryptStr", reason);
    return -1;
}

}  // namespace

int NewEncryptStr(const char* plain, char* out, int outSize) {
    if (!out || outSize <= 0) return -1;
    out[0] = '\0';
    if (!plain) return -1;
    const size_t length = strnlen(plain, kTextBufferBytes);
    if (length >= kTextBufferBytes || EncipheredSize(length) > static_cast<size_t>(outSize)) {
        lx::UtilLog(4, "%s a text of %zu bytes does not fit %d bytes enciphered", "NewEncryptStr",
                    length, outSize);
        return -1;
    }
    lx::CipherKey key;
    if (!lx::LoadCipherKey(key)) return -1;
    std::vector<unsigned char> sealed;
    const bool ok = Seal(key, reinterpret_cast<const unsigned char*>(plain), length, sealed);
    OPENSSL_cleanse(key.bytes, sizeof key.bytes);
    if (!ok) {
        lx::UtilLog(3, "%s the cipher failed", "NewEncryptStr");
        return -1;
    }
    const std::string encoded = lx::Base64Encode(sealed.data(), sealed.size());
    memcpy(out, kPrefix, kPrefixLength);
    memcpy(out + kPrefixLength, encoded.c_str(), encoded.size() + 1);
    return 0;
}

int NewDecryptStr(char* text) {
    if (!text) return -1;
    const size_t length = strnlen(text, kTextBufferBytes);
    if (length >= kTextBufferBytes) return Refuse(text, kTextBufferBytes, "text is not terminated");
    if (length < kPrefixLength || memcmp(text, kPrefix, kPrefixLength) != 0) {
        return Refuse(text, length, "text is not an enciphered form");
    }
    std::vector<unsigned char> sealed;
    if (!lx::Base64Decode(text + kPrefixLength, length - kPrefixLength, sealed)) {
        return Refuse(text, length, "text is not an enciphered form");
    }
    lx::CipherKey key;
    if (!lx::LoadCipherKey(key)) return Refuse(text, length, "has no key");
    std::vector<unsigned char> plain;
    const bool ok = Open(key, sealed, plain);
    OPENSSL_cleanse(key.bytes, sizeof key.bytes);
    if (!ok) {
        Wipe(plain);
        return Refuse(text, length, "text failed authentication");
    }
    // The plain text is shorter than its enciphered form, so it fits in place.
    memset(text, 0, length);
    memcpy(text, plain.data(), plain.size());
    Wipe(plain);
    return 0;
}

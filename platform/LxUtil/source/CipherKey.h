// The machine's settings-cipher key: 32 random bytes in a file under the
// product root (mode 0600, made on first use), read once per process.
#ifndef LX_CIPHER_KEY_H
#define LX_CIPHER_KEY_H

#include <stddef.h>

namespace lx {

constexpr size_t kCipherKeyBytes = 32;

struct CipherKey {
    unsigned char bytes[kCipherKeyBytes];
};

// Fills `key` with the key of the current product root, making the key file
// when there is none yet. False (with a warning line) when the file cannot
// be read or made, or does not hold exactly one key.
bool LoadCipherKey(CipherKey& key);

}  // namespace lx

#endif  // LX_CIPHER_KEY_H

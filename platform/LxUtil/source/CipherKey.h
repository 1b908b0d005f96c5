// The machine's settings-cipher key: 32 random bytes in a file under the
// product root (mode 0600, made on first use), read once per process.
#ifndef LX_CIPHER_KEY_H
#define LX_CIPHER_KEY_H

#include <stddef.h>

#include <string>

namespace lx {

constexpr size_t kCipherKeyBytes = 32;

struct CipherKey {
    unsigned char bytes[kCipherKeyBytes];
};

// Fills `key` with the key of the current product root, making the key file
// (0600, in a folder made 0700) when there is none yet. False, with one
// level-3 line naming the path and the fault, when the file cannot be read
// or made, does not hold exactly one key, or is not ours alone: the file or
// its folder owned by another user or writable by group or others, or the
// file readable by group or others.
bool LoadCipherKey(CipherKey& key);

// Why the last LoadCipherKey failed ("" when it worked).
std::string CipherKeyFault();

}  // namespace lx

#endif  // LX_CIPHER_KEY_H

// Proxy credentials are kept enciphered in the settings and handled in plain
// text only in zeroed, fixed-size buffers that are wiped after use.
#ifndef LX_FEEDBACK_CREDENTIALS_H
#define LX_FEEDBACK_CREDENTIALS_H

#include <cstddef>
#include <string>

namespace lum {
namespace obrix {

// Size of the buffers the cipher works in; texts this long or longer cannot
// be enciphered or deciphered.
constexpr size_t kCipherBufferSize = 40960;

// The plain text of an enciphered credential; false (and "") when it is too
// long for the cipher's buffer.
bool decipherCredential(const std::string& enciphered, std::string& plain);

// The enciphered form of a plain credential; false when it is too long.
bool encipherCredential(const std::string& plain, std::string& enciphered);

// Zeroing that the compiler may not drop, for memory that held secrets.
void wipeSecret(void* data, size_t size);
void wipeSecret(std::string& text);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_CREDENTIALS_H

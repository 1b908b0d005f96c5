// Base64 as property lists carry it in <data> elements.
#ifndef LXCF_BASE64_H
#define LXCF_BASE64_H

#include <string>
#include <vector>

namespace lxcf {

std::string base64Encode(const unsigned char* bytes, size_t length);

// Whitespace between characters is skipped. False for any other character
// outside the alphabet, and for misplaced or missing padding.
bool base64Decode(const std::string& text, std::vector<unsigned char>& out);

}  // namespace lxcf

#endif  // LXCF_BASE64_H

// Numbers and bytes as lxcodesign prints them: lower-case hexadecimal.
#ifndef LXCODESIGN_HEX_TEXT_H
#define LXCODESIGN_HEX_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lxcodesign {

// "0x20400".
std::string HexNumber(uint32_t value);
// Two digits a byte, no prefix.
std::string HexBytes(const uint8_t* bytes, size_t length);

}  // namespace lxcodesign

#endif  // LXCODESIGN_HEX_TEXT_H

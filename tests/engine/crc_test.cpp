// The frames' and state files' CRC-32 is the one zlib computes, whichever
// implementation a length goes to, and also when it is taken in two parts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "sealed_state.h"

namespace lxfb {
namespace {

TEST(Crc32, IsZlibsAtEveryLengthAndSplit) {
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
    const auto zlibCrc = [&](size_t size) {
        return static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(size)));
    };
    for (size_t first : {0, 4, 8, 255, 256, 257, 1024})
        for (size_t second : {0, 1, 4, 200, 255, 256, 1100, 2200, 3900}) {
            SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(second));
            EXPECT_EQ(zlibCrc(first + second),
                      crc32Of(bytes.data(), first, bytes.data() + first, second));
        }
}

}  // namespace
}  // namespace lxfb

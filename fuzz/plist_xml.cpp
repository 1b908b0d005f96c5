// The property-list reader on hostile input, seeded with XML documents:
// accepted lists survive writing and reading back in both formats.
#include <cstddef>
#include <cstdint>

#include "PlistRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lxfuzz::checkPlistRoundTrip(data, size);
    return 0;
}

#include "sealed_state.h"

#include <libdeflate.h>

namespace lxfb {

// Computed with carry-less multiplication where the processor has it: a
// record's CRC is then a small part of its cost.
uint32_t crc32Of(const char* a, size_t aSize, const char* b, size_t bSize) {
    uint32_t crc = libdeflate_crc32(0, a, aSize);
    if (bSize > 0) crc = libdeflate_crc32(crc, b, bSize);
    return crc;
}

void putLe32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putLe64(std::string* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t getLe32(const char* p) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
    return value;
}

uint64_t getLe64(const char* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
    return value;
}

std::string sealState(const std::string& payload) {
    std::string bytes = payload;
    putLe32(&bytes, crc32Of(payload.data(), payload.size()));
    return bytes;
}

bool openState(const std::string& bytes, size_t payloadSize, std::string* payload) {
    if (bytes.size() != payloadSize + 4) return false;
    // Earlier builds sealed every state file with 0 instead of its CRC;
    // their files still open.
    const uint32_t sealed = getLe32(bytes.data() + payloadSize);
    if (sealed != 0 && crc32Of(bytes.data(), payloadSize) != sealed) return false;
    payload->assign(bytes, 0, payloadSize);
    return true;
}

}  // namespace lxfb

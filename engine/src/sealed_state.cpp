#include "sealed_state.h"

#include <isa-l/crc.h>
#include <libdeflate.h>

namespace lxfb {
namespace {

// Both compute the same CRC-32 (the one of gzip and zlib), with carry-less
// multiplication where the processor has it. ISA-L's folds wider blocks and
// takes a third of libdeflate's time from a few hundred bytes on (a
// record's payload), but has a larger fixed cost: short words and headers
// go to libdeflate.
constexpr size_t kWideFrom = 256;

uint32_t crc32Continue(uint32_t crc, const char* data, size_t size) {
    if (size >= kWideFrom)
        return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), size);
    return libdeflate_crc32(crc, data, size);
}

}  // namespace

uint32_t crc32Of(const char* a, size_t aSize, const char* b, size_t bSize) {
    uint32_t crc = crc32Continue(0, a, aSize);
    if (bSize > 0) crc = crc32Continue(crc, b, bSize);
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

#include "spool_frame.h"

#include <zlib.h>

namespace lxfb {
namespace {

constexpr uint32_t kFrameMagic = 0x5053584cu;  // "LXSP" read as little-endian

uint32_t crcOf(const char* a, size_t aSize, const char* b, size_t bSize) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(a), aSize);
    // zlib answers its initial value 0 for a null buffer, which would throw
    // away the CRC of `a`.
    if (bSize > 0) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(b), bSize);
    return static_cast<uint32_t>(crc);
}

}  // namespace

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

void encodeFrameHeader(std::string_view payload, char out[kFrameHeaderSize]) {
    const auto store = [](char* at, uint32_t value) {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    store(out, kFrameMagic);
    store(out + 4, static_cast<uint32_t>(payload.size()));
    store(out + 8, crcOf(out + 4, 4, payload.data(), payload.size()));
}

std::string encodeFrame(const std::string& payload) {
    char header[kFrameHeaderSize];
    encodeFrameHeader(payload, header);
    std::string frame(header, kFrameHeaderSize);
    frame += payload;
    return frame;
}

FrameStatus decodeFrame(const char* data, size_t available, size_t maxPayload, FrameView* out) {
    if (available == 0) return FrameStatus::kEnd;
    if (available < kFrameHeaderSize) return FrameStatus::kTruncated;
    if (getLe32(data) != kFrameMagic) return FrameStatus::kCorrupt;
    const uint32_t length = getLe32(data + 4);
    if (length > maxPayload) return FrameStatus::kCorrupt;
    if (length > available - kFrameHeaderSize) return FrameStatus::kTruncated;
    const char* payload = data + kFrameHeaderSize;
    if (crcOf(data + 4, 4, payload, length) != getLe32(data + 8)) return FrameStatus::kCorrupt;
    out->payload = payload;
    out->payloadSize = length;
    out->frameSize = kFrameHeaderSize + length;
    return FrameStatus::kFrame;
}

std::string sealState(const std::string& payload) {
    std::string bytes = payload;
    putLe32(&bytes, crcOf(payload.data(), payload.size(), nullptr, 0));
    return bytes;
}

bool openState(const std::string& bytes, size_t payloadSize, std::string* payload) {
    if (bytes.size() != payloadSize + 4) return false;
    // Earlier builds sealed every state file with 0 instead of its CRC;
    // their files still open.
    const uint32_t sealed = getLe32(bytes.data() + payloadSize);
    if (sealed != 0 && crcOf(bytes.data(), payloadSize, nullptr, 0) != sealed) return false;
    payload->assign(bytes, 0, payloadSize);
    return true;
}

}  // namespace lxfb

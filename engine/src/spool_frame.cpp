/*
 * Turns payloads into checksummed frames and reads them back. A frame is either built whole, or
 * written in place by placeFrameLength(), the payload copy and commitFrame(), with the magic's
 * first byte as the flag frameCommitted() reads. decodeFrame() judges one frame at a time and
 * gives the size by which a caller steps to the next. State blobs share the CRC routine but carry
 * no magic or length.
 */
#include "spool_frame.h"

#include <libdeflate.h>

#include <cstring>

namespace lxfb {
namespace {

constexpr uint32_t kFrameMagic = 0x5053584cu;  // "LXSP" read as little-endian

// The CRC-32 of zlib (and gzip), computed with carry-less multiplication
// where the processor has it: a record's CRC is then a small part of its cost.
uint32_t crcOf(const char* a, size_t aSize, const char* b, size_t bSize) {
    uint32_t crc = libdeflate_crc32(0, a, aSize);
    // An empty b has to be skipped: sealState() and openState() pass nullptr for it, and
    // libdeflate answers a null buffer with its initial value, which would lose the CRC of a.
    if (bSize > 0) crc = libdeflate_crc32(crc, b, bSize);
    return crc;
}

void store32(char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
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
    // The cast stops a byte such as 0x80 from being sign-extended where char is signed, which
    // would set all the higher bits.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
    return value;
}

uint64_t getLe64(const char* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
    return value;
}

void encodeFrameHeader(std::string_view payload, char out[kFrameHeaderSize]) {
    store32(out, kFrameMagic);
    store32(out + 4, static_cast<uint32_t>(payload.size()));
    // Reads the length back from out + 4, so that field must be stored first.
    store32(out + 8, crcOf(out + 4, 4, payload.data(), payload.size()));
}

uint32_t frameCrc(const char* lengthBytes, const char* payload, size_t payloadSize) {
    return crcOf(lengthBytes, 4, payload, payloadSize);
}

void placeFrameLength(char* frame, size_t payloadSize) {
    // One 4-byte store: a process that dies leaves the length whole or absent.
    const uint32_t length = static_cast<uint32_t>(payloadSize);
    char bytes[4];
    store32(bytes, length);
    std::memcpy(frame + 4, bytes, 4);
}

// The length and the whole payload must already be in the frame, since the CRC is taken over the
// bytes found there.
void commitFrame(char* frame, size_t payloadSize) {
    store32(frame + 8, crcOf(frame + 4, 4, frame + kFrameHeaderSize, payloadSize));
    char magic[4];
    store32(magic, kFrameMagic);
    std::memcpy(frame + 1, magic + 1, 3);
    // The first byte last, with release: whoever reads it (acquire) sees the rest.
    __atomic_store_n(reinterpret_cast<unsigned char*>(frame), static_cast<unsigned char>(magic[0]),
                     __ATOMIC_RELEASE);
}

bool frameCommitted(const char* frame) {
    return __atomic_load_n(reinterpret_cast<const unsigned char*>(frame), __ATOMIC_ACQUIRE) != 0;
}

std::string encodeFrame(const std::string& payload) {
    char header[kFrameHeaderSize];
    encodeFrameHeader(payload, header);
    std::string frame(header, kFrameHeaderSize);
    frame += payload;
    return frame;
}

// Fills *out only for kFrame and kUncommitted; a kFrame payload points into data and lives no
// longer than it.
FrameStatus decodeFrame(const char* data, size_t available, size_t maxPayload, FrameView* out) {
    if (available == 0) return FrameStatus::kEnd;
    if (available < kFrameHeaderSize) return FrameStatus::kTruncated;
    const uint32_t length = getLe32(data + 4);
    const uint32_t magic = getLe32(data);
    // A zeroed header is space where no frame was placed, so reading ends here even with bytes
    // left.
    if (magic == 0 && length == 0) return FrameStatus::kEnd;
    // The masked magic is what commitFrame() leaves between its two magic stores. A length of 5
    // gives a frameSize of 17, enough to step over the dead frame.
    if ((magic == 0 || magic == (kFrameMagic & 0xffffff00u)) && length > 0 && length <= maxPayload &&
        length <= available - kFrameHeaderSize) {
        out->payload = nullptr;
        out->payloadSize = length;
        out->frameSize = kFrameHeaderSize + length;
        return FrameStatus::kUncommitted;
    }
    if (magic != kFrameMagic) return FrameStatus::kCorrupt;
    if (length > maxPayload) return FrameStatus::kCorrupt;
    // The subtraction cannot wrap, as shorter input has already returned above.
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
    // The exact size also guarantees the four CRC bytes read below.
    if (bytes.size() != payloadSize + 4) return false;
    // Earlier builds sealed every state file with 0 instead of its CRC;
    // their files still open.
    const uint32_t sealed = getLe32(bytes.data() + payloadSize);
    if (sealed != 0 && crcOf(bytes.data(), payloadSize, nullptr, 0) != sealed) return false;
    payload->assign(bytes, 0, payloadSize);
    return true;
}

}  // namespace lxfb

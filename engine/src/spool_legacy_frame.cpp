/*
 * Classifies one frame of the older format, and finds the next intact one when the bytes in
 * between cannot be followed by their lengths. findLegacyFrame() runs decodeLegacyFrame() on each
 * place where the magic occurs, so both apply the same checks.
 */
#include "spool_legacy_frame.h"

#include <cstring>

#include "sealed_state.h"

namespace lxfb {
namespace {

constexpr char kMagic[4] = {'L', 'X', 'S', 'P'};
constexpr size_t kHeader = 12;

// The first byte 0 and each of the others either 0 or its byte of the magic.
bool uncommittedMagic(const char* data) {
    if (data[0] != 0) return false;
    for (int i = 1; i < 4; ++i)
        if (data[i] != 0 && data[i] != kMagic[i]) return false;
    return true;
}

}  // namespace

LegacyStatus decodeLegacyFrame(const char* data, size_t available, size_t maxPayload,
                               LegacyFrame* out) {
    if (available < kHeader) {
        for (size_t i = 0; i < available; ++i)
            if (data[i] != 0) return LegacyStatus::kDamaged;
        return LegacyStatus::kZeroHeader;
    }
    const size_t length = getLe32(data + 4);
    // Subtracting from `available`, at least 12 here, cannot wrap, whereas adding the header to a
    // damaged length might.
    const bool fits = length <= maxPayload && length <= available - kHeader;
    // Twelve zero bytes pass this test too; only the length then tells a placed frame from an
    // empty header.
    if (uncommittedMagic(data)) {
        if (length == 0) return LegacyStatus::kZeroHeader;
        if (!fits) return LegacyStatus::kDamaged;
        out->payloadSize = length;
        out->frameSize = kHeader + length;
        return LegacyStatus::kUncommitted;
    }
    if (std::memcmp(data, kMagic, 4) != 0 || !fits) return LegacyStatus::kDamaged;
    if (crc32Of(data + 4, 4, data + kHeader, length) != getLe32(data + 8))
        return LegacyStatus::kDamaged;
    out->payloadSize = length;
    out->frameSize = kHeader + length;
    return LegacyStatus::kFrame;
}

size_t findLegacyFrame(const char* data, size_t from, size_t size, size_t maxPayload) {
    while (from < size) {
        const void* hit = ::memmem(data + from, size - from, kMagic, sizeof kMagic);
        if (hit == nullptr) return size;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
        LegacyFrame frame;
        if (decodeLegacyFrame(data + at, size - at, maxPayload, &frame) == LegacyStatus::kFrame)
            return at;
        // One byte on, not a frame on: the length of a rejected hit proves nothing, and an intact
        // frame may begin inside the span it claims.
        from = at + 1;
    }
    return size;
}

}  // namespace lxfb

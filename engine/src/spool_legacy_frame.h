// Frames of segments written by earlier builds, read at recovery only:
//   "LXSP" | u32 payload length | u32 CRC-32 of (length, payload) | payload
// little-endian, one after the other with no alignment and no blocks. Those
// builds committed a frame by copying the last three bytes of the magic and
// then storing the first, so a writer that died part way left any of those
// three bytes set with the first still 0: all such frames were never
// committed, and their length (stored first) tells where the next begins.
#pragma once

#include <cstddef>

namespace lxfb {

enum class LegacyStatus {
    kFrame,        // committed and intact
    kUncommitted,  // placed, never committed: step over frameSize bytes
    kZeroHeader,   // 12 bytes that name no frame: the end, or an empty payload never committed
    kDamaged,
};

struct LegacyFrame {
    size_t payloadSize = 0;
    size_t frameSize = 0;
};

LegacyStatus decodeLegacyFrame(const char* data, size_t available, size_t maxPayload,
                               LegacyFrame* out);
// The offset of the first committed intact frame at or after `from`, or `size`.
size_t findLegacyFrame(const char* data, size_t from, size_t size, size_t maxPayload);

}  // namespace lxfb

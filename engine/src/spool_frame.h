// How records lie in a spool segment.
//
// A segment opens with a 16-byte header (segment magic "LXS2", version,
// block size, CRC-32 of those 12 bytes) and is cut into 32 KiB blocks. A
// frame starts on a 4-byte boundary:
//   u32 commit word | u32 kind << 28 | payload length | u32 CRC-32 of (word 2, payload) | payload |
//   0-3 zero bytes
// all little-endian. A frame that fits in a block never crosses into the
// next one (a padding frame, or a tail too short for a header, fills the
// rest); a larger frame starts on a block boundary. So every block boundary
// is a frame start or lies inside a large frame, and a reader that meets
// damage loses at most the damaged block: it looks again at the next
// boundary.
//
// One commit rule. A frame is placed by storing its second word (never 0:
// its kind is not 0, and an empty payload is refused) before the next frame
// may follow it; the payload and the CRC are written; then the commit word,
// one aligned 32-bit store with release ordering, is stored last. The commit
// word is 0 until then and "LXF2" after; anything else is damage. A crash
// leaves a frame either uncommitted (stepped over by its length) or
// committed, never in between.
//
// Segments written by earlier builds (no segment header, 12-byte frames
// "LXSP" | length | CRC | payload, no blocks) are still read at recovery:
// spool_legacy_frame.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sealed_state.h"

namespace lxfb {

constexpr size_t kFrameHeaderSize = 12;
constexpr size_t kSpoolBlockSize = 32u << 10;
constexpr size_t kSegmentHeaderSize = 16;
constexpr uint32_t kFrameCommitted = 0x3246584cu;  // "LXF2" read as little-endian
constexpr uint32_t kMaxFramePayload = (1u << 28) - 1;

enum class FrameKind : uint32_t { kRecord = 1, kPadding = 2 };

// The room a frame for `payloadSize` bytes takes (header, payload, padding to 4).
constexpr size_t frameBytesFor(size_t payloadSize) {
    return (kFrameHeaderSize + payloadSize + 3) / 4 * 4;
}
constexpr size_t nextBlock(size_t offset) {
    return (offset / kSpoolBlockSize + 1) * kSpoolBlockSize;
}
// Where a reader at `offset` looks for the next frame: a block's tail too
// short for a header holds none.
constexpr size_t frameStartAt(size_t offset) {
    return kSpoolBlockSize - offset % kSpoolBlockSize < kFrameHeaderSize ? nextBlock(offset)
                                                                         : offset;
}
// Where a writer whose segment is used up to `used` puts a frame of
// `frameBytes`: at `used`, or on the next block boundary when it would
// cross one (a large frame always starts on one).
size_t placementFor(size_t used, size_t frameBytes);

std::string segmentHeader();
bool hasSegmentHeader(const char* data, size_t size);

// Writing a frame in place: placeFrame() (with the writer's lock held, as
// the next frame's position depends on it), the payload at frame +
// kFrameHeaderSize, then commitFrame(), after which a reader that loads the
// commit word (acquire) sees the whole frame. The frame's bytes must be
// zero beforehand, as in a preallocated segment.
void placeFrame(char* frame, size_t payloadSize);
void commitFrame(char* frame, size_t payloadSize);
// Fills [at, next block boundary) with a committed padding frame, if a
// header fits there (a shorter tail stays zero and is skipped anyway).
void padToBlockEnd(char* segmentBase, size_t at);

// The frame a reader of this process's own live segment meets at `frame`:
// committed or not yet (commit word loaded with acquire).
bool frameCommitted(const char* frame);
FrameKind placedKind(const char* frame);
uint32_t placedLength(const char* frame);

// The whole frame holding `payload`, as placeFrame and commitFrame leave it.
std::string encodeFrame(std::string_view payload);

enum class FrameStatus {
    kFrame,        // a committed, intact record frame
    kPadding,      // the rest of the block holds nothing
    kEmpty,        // a zero header: nothing was ever placed here
    kUncommitted,  // placed, never committed (its writer died): step over frameSize bytes
    kDamaged,      // anything else, a frame cut short by the segment's end included
};

struct FrameView {
    const char* payload = nullptr;
    size_t payloadSize = 0;
    size_t frameSize = 0;
};

// Decodes the frame at `data` with `available` bytes up to the segment's
// end; trusts nothing it reads.
FrameStatus decodeFrame(const char* data, size_t available, size_t maxPayload, FrameView* out);

}  // namespace lxfb

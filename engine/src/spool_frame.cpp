/*
 * Lays frames out in a segment and reads them back. A writer asks placementFor() for the offset,
 * calls placeFrame(), copies the payload and ends with commitFrame(); padToBlockEnd() closes a
 * block that the next frame cannot use. A reader of live memory tests frameCommitted() before it
 * relies on the other words, while decodeFrame() checks a whole frame whose bytes may be damaged.
 * The functions keep no state of their own: the order of the stores into the frame is all that
 * ties writer and reader together.
 */
#include "spool_frame.h"

#include <endian.h>

#include <cstring>

namespace lxfb {
namespace {

constexpr uint32_t kSegmentMagic = 0x3253584cu;  // "LXS2"
constexpr uint32_t kSegmentVersion = 2;
constexpr uint32_t kKindShift = 28;

uint32_t* word(char* at) { return reinterpret_cast<uint32_t*>(at); }
const uint32_t* word(const char* at) { return reinterpret_cast<const uint32_t*>(at); }

// The frames of a segment lie on 4-byte boundaries of a page-aligned
// mapping: each word is one aligned store, which neither a thread's death
// nor a lost sector can tear.
void storeWord(char* at, uint32_t value, int order) {
    __atomic_store_n(word(at), htole32(value), order);
}
uint32_t loadWord(const char* at, int order) { return le32toh(__atomic_load_n(word(at), order)); }

// The kind takes the top 4 bits and the length the low 28, so a 5-byte record gives 0x10000005. A
// size above kMaxFramePayload would spill into the kind.
uint32_t lengthWord(FrameKind kind, size_t payloadSize) {
    return (static_cast<uint32_t>(kind) << kKindShift) | static_cast<uint32_t>(payloadSize);
}

}  // namespace

size_t placementFor(size_t used, size_t frameBytes) {
    const size_t at = frameStartAt(used);
    const size_t left = kSpoolBlockSize - at % kSpoolBlockSize;
    if (frameBytes <= left) return at;
    // A frame larger than a block never fits in `left`; without this test one already on a
    // boundary would be moved on by a whole block.
    if (frameBytes > kSpoolBlockSize && left == kSpoolBlockSize) return at;
    return nextBlock(at);
}

std::string segmentHeader() {
    std::string header;
    putLe32(&header, kSegmentMagic);
    putLe32(&header, kSegmentVersion);
    putLe32(&header, static_cast<uint32_t>(kSpoolBlockSize));
    putLe32(&header, crc32Of(header.data(), header.size()));
    return header;
}

bool hasSegmentHeader(const char* data, size_t size) {
    // The magic alone decides: a header damaged elsewhere still names the format.
    return size >= kSegmentHeaderSize && getLe32(data) == kSegmentMagic;
}

void placeFrame(char* frame, size_t payloadSize) {
    storeWord(frame + 4, lengthWord(FrameKind::kRecord, payloadSize), __ATOMIC_RELAXED);
}

void commitFrame(char* frame, size_t payloadSize) {
    char length[4];
    std::memcpy(length, frame + 4, 4);
    // The CRC takes the length word as it lies in memory, little-endian, which is how
    // decodeFrame() reads it back.
    storeWord(frame + 8, crc32Of(length, 4, frame + kFrameHeaderSize, payloadSize),
              __ATOMIC_RELAXED);
    storeWord(frame, kFrameCommitted, __ATOMIC_RELEASE);
}

void padToBlockEnd(char* base, size_t at) {
    if (kSpoolBlockSize - at % kSpoolBlockSize < kFrameHeaderSize) return;
    char* frame = base + at;
    storeWord(frame + 4, lengthWord(FrameKind::kPadding, 0), __ATOMIC_RELAXED);
    char length[4];
    std::memcpy(length, frame + 4, 4);
    storeWord(frame + 8, crc32Of(length, 4), __ATOMIC_RELAXED);
    storeWord(frame, kFrameCommitted, __ATOMIC_RELEASE);
}

bool frameCommitted(const char* frame) { return loadWord(frame, __ATOMIC_ACQUIRE) != 0; }

// Relaxed is enough once frameCommitted() returned true: its acquire load already orders the
// writer's earlier stores before this one.
FrameKind placedKind(const char* frame) {
    return static_cast<FrameKind>(loadWord(frame + 4, __ATOMIC_RELAXED) >> kKindShift);
}

uint32_t placedLength(const char* frame) {
    return loadWord(frame + 4, __ATOMIC_RELAXED) & kMaxFramePayload;
}

std::string encodeFrame(std::string_view payload) {
    std::string frame;
    putLe32(&frame, kFrameCommitted);
    putLe32(&frame, lengthWord(FrameKind::kRecord, payload.size()));
    putLe32(&frame, crc32Of(frame.data() + 4, 4, payload.data(), payload.size()));
    frame.append(payload);
    frame.resize(frameBytesFor(payload.size()), '\0');
    return frame;
}

FrameStatus decodeFrame(const char* data, size_t available, size_t maxPayload, FrameView* out) {
    if (available < kFrameHeaderSize) {
        for (size_t i = 0; i < available; ++i)
            if (data[i] != 0) return FrameStatus::kDamaged;
        return FrameStatus::kEmpty;
    }
    const uint32_t commit = getLe32(data);
    const uint32_t second = getLe32(data + 4);
    const uint32_t kind = second >> kKindShift;
    const size_t length = second & kMaxFramePayload;
    if (commit != 0 && commit != kFrameCommitted) return FrameStatus::kDamaged;
    // Both words zero but a CRC set fits no step of the writing order, so it is damage and not
    // free room.
    if (commit == 0 && second == 0)
        return getLe32(data + 8) == 0 ? FrameStatus::kEmpty : FrameStatus::kDamaged;
    if (kind == static_cast<uint32_t>(FrameKind::kPadding)) {
        if (length != 0) return FrameStatus::kDamaged;
        // Padding is written whole under the writer's lock; an uncommitted one is as good.
        if (commit != 0 && crc32Of(data + 4, 4) != getLe32(data + 8)) return FrameStatus::kDamaged;
        return FrameStatus::kPadding;
    }
    if (kind != static_cast<uint32_t>(FrameKind::kRecord) || length == 0 || length > maxPayload)
        return FrameStatus::kDamaged;
    const size_t frameSize = frameBytesFor(length);
    // Checked before the CRC is computed, which would otherwise read past `available`.
    if (frameSize > available) return FrameStatus::kDamaged;
    out->payload = data + kFrameHeaderSize;
    out->payloadSize = length;
    out->frameSize = frameSize;
    // The CRC may not have been written yet, so it is not compared; `out` is filled already
    // because the caller needs frameSize to step over the frame.
    if (commit == 0) return FrameStatus::kUncommitted;
    if (crc32Of(data + 4, 4, out->payload, length) != getLe32(data + 8))
        return FrameStatus::kDamaged;
    return FrameStatus::kFrame;
}

}  // namespace lxfb

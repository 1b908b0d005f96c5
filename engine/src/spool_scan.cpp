#include "spool_scan.h"

#include <cstring>

#include "spool_frame.h"
#include "spool_legacy_frame.h"

namespace lxfb {
namespace {

// Just past the last byte that is not zero in [from, size): a preallocated
// segment is zero beyond its appends, and those bytes are no loss.
size_t dataEnd(const char* data, size_t from, size_t size) {
    size_t end = size;
    while (end > from && data[end - 1] == 0) --end;
    return end;
}

// Record frames whose commit words lie in [from, to).
size_t commitMarksIn(const char* data, size_t from, size_t to) {
    size_t marks = 0;
    for (size_t at = (from + 3) / 4 * 4; at + 8 <= to; at += 4)
        marks += getLe32(data + at) == kFrameCommitted &&
                 getLe32(data + at + 4) >> 28 == static_cast<uint32_t>(FrameKind::kRecord);
    return marks;
}

// The first block boundary after `from` where a frame can be read.
size_t resyncPoint(const char* data, size_t from, size_t size, size_t maxPayload) {
    for (size_t at = nextBlock(from); at < size; at += kSpoolBlockSize) {
        FrameView view;
        const FrameStatus status = decodeFrame(data + at, size - at, maxPayload, &view);
        if (status == FrameStatus::kFrame || status == FrameStatus::kPadding ||
            status == FrameStatus::kUncommitted)
            return at;
    }
    return size;
}

// A frame that fails its CRC but whose header reads well most likely holds a
// damaged payload: when a frame that passes its own check follows where its
// length says, only the damaged frame is lost.
size_t pastDamagedFrame(const char* data, size_t at, size_t size, size_t maxPayload) {
    if (getLe32(data + at) != kFrameCommitted || size - at < kFrameHeaderSize) return 0;
    const uint32_t second = getLe32(data + at + 4);
    const size_t length = second & kMaxFramePayload;
    if (second >> 28 != static_cast<uint32_t>(FrameKind::kRecord) || length == 0 ||
        length > maxPayload)
        return 0;
    const size_t next = frameStartAt(at + frameBytesFor(length));
    if (next >= size) return 0;
    FrameView view;
    const FrameStatus status = decodeFrame(data + next, size - next, maxPayload, &view);
    return status == FrameStatus::kFrame || status == FrameStatus::kPadding ? next : 0;
}

// The stretch [from, to) is lost: the damaged frame at its start (none for
// a zero header) and the committed frames seen after it.
void countLoss(SegmentScan* scan, const char* data, size_t from, size_t to, bool zeros) {
    if (to <= from) return;
    scan->lostBytes += to - from;
    scan->lostRecords += (zeros ? 0 : 1) + commitMarksIn(data, from + 4, to);
}

SegmentScan scanBlocks(const char* data, size_t size, size_t maxPayload) {
    SegmentScan scan;
    size_t at = kSegmentHeaderSize;
    for (;;) {
        at = frameStartAt(at);
        if (at >= size) break;
        FrameView view;
        const FrameStatus status = decodeFrame(data + at, size - at, maxPayload, &view);
        if (status == FrameStatus::kFrame) {
            scan.frames.push_back({at, view.payloadSize, view.frameSize});
            at += view.frameSize;
            scan.end = at;
            continue;
        }
        if (status == FrameStatus::kUncommitted) {
            ++scan.uncommitted;
            at += view.frameSize;
            continue;
        }
        if (status == FrameStatus::kPadding) {
            at = nextBlock(at);
            continue;
        }
        // A zero header ends the appends, unless frames follow further on
        // (a stretch zeroed by the disk); damage is stepped over the same way.
        const size_t past =
            status == FrameStatus::kDamaged ? pastDamagedFrame(data, at, size, maxPayload) : 0;
        const size_t next = past != 0 ? past : resyncPoint(data, at, size, maxPayload);
        const size_t lostTo = next < size ? next : dataEnd(data, at, size);
        countLoss(&scan, data, at, lostTo, status == FrameStatus::kEmpty);
        if (next >= size) break;
        at = next;
    }
    return scan;
}

SegmentScan scanLegacy(const char* data, size_t size, size_t maxPayload) {
    SegmentScan scan;
    scan.legacy = true;
    size_t at = 0;
    while (at < size) {
        LegacyFrame frame;
        const LegacyStatus status = decodeLegacyFrame(data + at, size - at, maxPayload, &frame);
        if (status == LegacyStatus::kFrame) {
            scan.frames.push_back({at, frame.payloadSize, frame.frameSize});
            at += frame.frameSize;
            scan.end = at;
            continue;
        }
        if (status == LegacyStatus::kUncommitted) {
            ++scan.uncommitted;
            at += frame.frameSize;
            continue;
        }
        const size_t next = findLegacyFrame(data, at + 1, size, maxPayload);
        if (status == LegacyStatus::kZeroHeader && next == at + kFrameHeaderSize) {
            // An empty payload placed and never committed.
            ++scan.uncommitted;
            at = next;
            continue;
        }
        const size_t lostTo = next < size ? next : dataEnd(data, at, size);
        if (lostTo > at) {
            scan.lostBytes += lostTo - at;
            scan.lostRecords += status == LegacyStatus::kZeroHeader ? 0 : 1;
        }
        if (next >= size) break;
        at = next;
    }
    return scan;
}

}  // namespace

SegmentScan scanSegment(const char* data, size_t size, size_t maxPayload) {
    if (hasSegmentHeader(data, size)) return scanBlocks(data, size, maxPayload);
    return scanLegacy(data, size, maxPayload);
}

}  // namespace lxfb

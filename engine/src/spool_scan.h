// Reading a segment back at recovery: every intact committed frame, in
// order, and an account of what could not be read. The reader never stops
// at damage: in a segment of this build it looks again at the next block
// boundary, in one of an earlier build (no blocks) at the next intact frame.
#pragma once

#include <cstddef>
#include <vector>

namespace lxfb {

struct ScannedFrame {
    size_t offset = 0;  // of the frame in its segment
    size_t payloadSize = 0;
    size_t frameSize = 0;
    size_t end() const { return offset + frameSize; }
};

struct SegmentScan {
    bool legacy = false;               // written by an earlier build
    std::vector<ScannedFrame> frames;  // intact committed record frames
    size_t end = 0;                    // just past the last frame read
    size_t uncommitted = 0;  // placed by a writer that died before committing: never accepted
    size_t lostRecords =
        0;  // inside damaged stretches: commit marks seen there, at least 1 a stretch
    size_t lostBytes = 0;  // bytes of the damaged stretches
};

SegmentScan scanSegment(const char* data, size_t size, size_t maxPayload);

}  // namespace lxfb

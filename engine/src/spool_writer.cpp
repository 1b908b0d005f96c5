// The writer: frames placed in the active segment by any thread.
#include <algorithm>
#include <cstring>

#include "spool.h"

namespace lxfb {

// The room a fresh segment needs for one frame of `frameBytes`.
static size_t segmentRoomFor(size_t frameBytes) {
    return placementFor(kSegmentHeaderSize, frameBytes) + frameBytes;
}

void Spool::sealActiveLocked() {
    if (!append_.active) return;
    append_.active->sealedEnd_.store(append_.active->used_, std::memory_order_relaxed);
    append_.active->sealed_.store(true, std::memory_order_release);
}

bool Spool::placeLocked(size_t payloadSize, char** frame, Unread* unread, int* switched,
                        bool* firstDirty) {
    AppendSide& a = append_;
    const size_t frameBytes = frameBytesFor(payloadSize);
    for (;;) {
        if (a.active) {
            SpoolSegment& segment = *a.active;
            const size_t at = placementFor(segment.used_, frameBytes);
            if (at + frameBytes <= segment.capacity_) {
                if (at != segment.used_) padToBlockEnd(segment.base_, segment.used_);
                *frame = segment.base_ + at;
                // Before the next frame can be placed behind this one, so that
                // recovery can step over it should this thread die mid-copy.
                placeFrame(*frame, payloadSize);
                segment.used_ = at + frameBytes;
                break;
            }
        }
        if (a.prepared.empty()) return false;
        // Switched from a full segment (2), or to the first one (1).
        *switched = std::max(*switched, a.active ? 2 : 1);
        sealActiveLocked();
        a.active = std::move(a.prepared.front());
        a.prepared.pop_front();
    }
    a.pendingFrameBytes += frameBytes;
    ++a.pendingRecords;
    a.unreadPayloadBytes += payloadSize;
    if (unread != nullptr) {
        unread->first = a.unreadRecords == 0;
        unread->records = a.unreadRecords + 1;
        unread->payloadBytes = a.unreadPayloadBytes;
    }
    ++a.unreadRecords;
    *firstDirty = !a.dirty;
    a.dirty = true;
    return true;
}

int Spool::place(size_t payloadSize, char** frame, Unread* unread, bool copy) {
    // An empty payload would make a frame a reader cannot tell from the end of the appends.
    if (payloadSize == 0) return kErrInvalidArgument;
    if (payloadSize > limits_.maxPayload || payloadSize > kMaxFramePayload)
        return kErrRecordTooLarge;
    const size_t frameBytes = frameBytesFor(payloadSize);
    for (;;) {
        int switched = 0;
        bool firstDirty = false;
        bool placed;
        {
            std::lock_guard<std::mutex> lock(append_.lock);
            if (append_.closed) return kErrNotStarted;
            if (!copy && frameBytes > limits_.capBytes -
                                          std::min(limits_.capBytes, append_.pendingFrameBytes))
                return kErrSpoolFull;
            placed = placeLocked(payloadSize, frame, unread, &switched, &firstDirty);
        }
        // The preparer makes the next segment while appends go on in this
        // one; a full staged one is written to disk at once (a mapped one
        // waits for the window: its syncs cost the senders page faults).
        if (switched != 0) {
            wantSegments(0);
            if (switched == 2 && !stagingDir_.empty()) ring(true);
        }
        if (placed) {
            if (firstDirty && !copy) ring(false);
            return kPlaced;
        }
        if (copy) return kNoRoom;
        const int rc = waitForRoom(segmentRoomFor(frameBytes));
        if (rc != kOk) return rc;
    }
}

int Spool::waitForRoom(size_t segmentBytes) {
    std::unique_lock<std::mutex> lock(mu_);
    if (closing_) return kErrNotStarted;
    roomWanted_ = std::max(roomWanted_, segmentBytes);
    const uint64_t attempt = preparations_;
    prepareWanted_ = true;
    prepareCv_.notify_one();
    roomCv_.wait(lock, [&] { return closing_ || preparations_ > attempt; });
    if (closing_) return kErrNotStarted;
    return prepareFailure_;
}

int Spool::append(std::string_view payload, Unread* unread) {
    return append(
        payload.size(), [&](char* at) noexcept { std::memcpy(at, payload.data(), payload.size()); },
        unread);
}

size_t Spool::pendingRecords() const {
    std::lock_guard<std::mutex> lock(append_.lock);
    return append_.pendingRecords;
}

size_t Spool::unreadRecords() const {
    std::lock_guard<std::mutex> lock(append_.lock);
    return append_.unreadRecords;
}

}  // namespace lxfb

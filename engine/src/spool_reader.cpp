// The reader: one thread takes the committed records in order and
// acknowledges a prefix of them.
#include <algorithm>

#include "spool.h"

namespace lxfb {
namespace {

// The payload is not copied: it points into the segment, which the record therefore carries along.
// endOffset is the position acknowledge() later stores.
SpooledRecord recordAt(const std::shared_ptr<SpoolSegment>& segment, size_t offset,
                       size_t payloadSize, size_t frameSize, bool recovered,
                       Clock::time_point now) {
    SpooledRecord record;
    record.segment = segment;
    record.payload = segment->data() + offset + kFrameHeaderSize;
    record.payloadSize = payloadSize;
    record.frameBytes = frameSize;
    record.endOffset = offset + frameSize;
    record.recovered = recovered;
    record.acceptedAt = now;
    return record;
}

}  // namespace

// Takes what is readable now and returns the number of records, without waiting for a writer.
// readSegment_ and readOffset_ outlive the call, so the next one goes on where this one stopped.
size_t Spool::takeNew(std::deque<SpooledRecord>* into) {
    const Clock::time_point now = Clock::now();
    size_t taken = 0;
    size_t bytes = 0;
    const auto take = [&](SpooledRecord record) {
        bytes += record.payloadSize;
        into->push_back(std::move(record));
        ++taken;
    };
    for (;;) {
        if (!readSegment_) {
            std::lock_guard<std::mutex> lock(mu_);
            if (chain_.empty()) break;
            readSegment_ = chain_.front();
            // For a recovered segment readOffset_ is an index into frames_, for a live one a byte
            // offset that starts behind the header.
            readOffset_ =
                readSegment_->recovered_ ? readSegment_->firstUnacknowledged_ : kSegmentHeaderSize;
        }
        SpoolSegment& segment = *readSegment_;
        // Loaded once, before the frames are read. Loaded after them, it could report a seal that
        // came later, and frames placed in between would be passed over.
        const bool sealed = segment.sealed_.load(std::memory_order_acquire);
        bool atEnd;
        if (segment.recovered_) {
            for (; readOffset_ < segment.frames_.size(); ++readOffset_) {
                const ScannedFrame& frame = segment.frames_[readOffset_];
                take(recordAt(readSegment_, frame.offset, frame.payloadSize, frame.frameSize, true,
                              now));
            }
            atEnd = true;
        } else {
            const size_t end =
                sealed ? segment.sealedEnd_.load(std::memory_order_relaxed) : segment.capacity_;
            // This process's own frames, committed in order of placement as
            // their writers finish; the first not yet committed stops the reader.
            for (;;) {
                readOffset_ = frameStartAt(readOffset_);
                if (readOffset_ >= end || end - readOffset_ < kFrameHeaderSize) break;
                const char* frame = segment.base_ + readOffset_;
                if (!frameCommitted(frame)) break;
                if (placedKind(frame) == FrameKind::kPadding) {
                    readOffset_ = nextBlock(readOffset_);
                    continue;
                }
                const size_t payloadSize = placedLength(frame);
                const size_t frameSize = frameBytesFor(payloadSize);
                take(recordAt(readSegment_, readOffset_, payloadSize, frameSize, false, now));
                readOffset_ += frameSize;
            }
            // An unsealed segment is never at its end, as more may be appended. In a sealed one, a
            // frame not yet committed leaves readOffset_ below `end`, so the reader stays until it
            // is.
            atEnd = sealed && (readOffset_ >= end || end - readOffset_ < kFrameHeaderSize);
        }
        // Every frame of a sealed segment was placed before the seal: once
        // the reader is at its end, the next segment follows.
        if (!atEnd) break;
        std::lock_guard<std::mutex> lock(mu_);
        auto it = std::find(chain_.begin(), chain_.end(), readSegment_);
        // With no successor yet the reader keeps its segment and offset, so the next call takes
        // nothing twice and looks for a successor again.
        if (it == chain_.end() || ++it == chain_.end()) break;
        readSegment_ = *it;
        readOffset_ =
            readSegment_->recovered_ ? readSegment_->firstUnacknowledged_ : kSegmentHeaderSize;
    }
    if (taken > 0) {
        std::lock_guard<std::mutex> lock(append_.lock);
        // Clamped, since an unsigned counter would wrap: 5 taken with 3 counted leaves 0.
        append_.unreadRecords -= std::min(taken, append_.unreadRecords);
        append_.unreadPayloadBytes -= std::min(bytes, append_.unreadPayloadBytes);
    }
    return taken;
}

// `last` stands for every record up to it. The position is overwritten without a comparison, so
// calls must come in reading order. The two locks are taken one after the other, never nested.
void Spool::acknowledge(const SpooledRecord& last, size_t records, size_t frameBytes) {
    {
        std::lock_guard<std::mutex> lock(append_.lock);
        append_.pendingFrameBytes -= std::min(frameBytes, append_.pendingFrameBytes);
        append_.pendingRecords -= std::min(records, append_.pendingRecords);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        acknowledged_.segment = last.segmentNumber();
        acknowledged_.offset = last.endOffset;
        // Only the first ring opens the window; later ones leave its start alone, or steady
        // acknowledgements would keep moving it forward.
        if (!rung_) windowStart_ = Clock::now();
        rung_ = true;
    }
    commitCv_.notify_one();
}

}  // namespace lxfb

// The committer's disk writes for staged segments, and what follows a sync
// that failed (for staged and mapped segments alike): the segment's records
// copied into a fresh one, and its file removed.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "log.h"
#include "spool.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {

bool Spool::writeStaged(SpoolSegment& segment, size_t end, size_t* written) {
    // Only committed frames: their bytes change no more, so the file gets
    // exactly what the image holds.
    const size_t from = std::max(segment.writtenTo_, segment.syncedTo_);
    if (end <= from) return true;
    lx::UniqueFd file;
    int error = files_.open(segment.path_, true, &file);
    const char* step = error == 0 ? "write" : "open";
    if (error == 0) error = files_.write(file.get(), segment.base_ + from, end - from, from);
    if (error != 0) {
        // Nothing the file held was marked clean, and the image still holds
        // every frame: written again on a later pass (kept past a stop for
        // the next start to write), reported once.
        if (!segment.writeFailed_)
            LXFB_LOG(kLogError, kErrDiskWrite,
                     "cannot %s spool segment %s: %s; its records stay staged and are written "
                     "again",
                     step, segment.path_.c_str(), std::strerror(error));
        segment.writeFailed_ = true;
        return false;
    }
    // On its way to the disk while the senders go on: the sync that
    // follows then mostly waits for what is under way already.
    files_.startWriteback(file.get(), from, end - from);
    segment.writtenTo_ = end;
    *written += end - from;
    return true;
}

void Spool::syncStaged(const std::vector<SpoolSegment*>& segments, bool* behind) {
    lastSync_ = Clock::now();
    std::vector<SpoolSegment*> synced;
    bool unnamed = false;
    for (SpoolSegment* segment : segments) {
        lx::UniqueFd file;
        int error = files_.open(segment->path_, true, &file);
        if (error == 0) error = files_.syncData(file.get());
        if (error != 0) {
            // As with a mapping: after a failed sync the kernel may call the
            // pages clean though the disk never got them.
            distrust(*segment, "sync", error);
            *behind = true;
            continue;
        }
        synced.push_back(segment);
        unnamed = unnamed || !segment->named_;
    }
    // New files' names reach the disk with their first frames, one folder
    // sync for all of them.
    if (unnamed) {
        const int error = files_.syncFolder(dir_);
        if (error != 0) {
            for (SpoolSegment* segment : synced)
                if (!segment->named_) distrust(*segment, "sync the folder of", error);
            *behind = true;
        }
    }
    for (SpoolSegment* segment : synced) {
        if (segment->untrusted_) continue;
        segment->named_ = true;
        segment->syncedTo_ = segment->writtenTo_;
        retireStaged(*segment);
    }
}

void Spool::retireStaged(SpoolSegment& segment) {
    if (!segment.sealed_.load(std::memory_order_acquire)) return;
    // Sealed and wholly on disk: no more writes to its file, and the image
    // is no longer needed for recovery (its mapping stays while records
    // refer to it).
    if (segment.syncedTo_ >= segment.sealedEnd_.load(std::memory_order_relaxed))
        segment.dropImage(files_);
}

void Spool::distrust(SpoolSegment& segment, const char* step, int error) {
    LXFB_LOG(kLogError, kErrDiskWrite,
             "%s of spool segment %s failed: %s; its records are written again to a new segment",
             step, segment.path_.c_str(), std::strerror(error));
    segment.untrusted_ = true;
    {
        // What was acknowledged has left; the rest is copied, from the
        // start, since the failed sync may have covered earlier bytes too.
        std::lock_guard<std::mutex> lock(mu_);
        segment.copiedTo_ = acknowledged_.segment == segment.number_  ? acknowledged_.offset
                            : acknowledged_.segment > segment.number_ ? segment.committedTo_
                                                                      : kSegmentHeaderSize;
    }
    {
        std::lock_guard<std::mutex> lock(append_.lock);
        if (append_.active.get() == &segment) {
            sealActiveLocked();
            append_.active.reset();
        }
    }
    copyUntrusted(segment);
}

// The committed frames of an untrusted segment not yet copied are appended
// again, to a fresh segment, before this pass writes the cursor: should the
// process die, those records are read back from the copy. The reader meets
// them twice in this run; the server keeps one.
void Spool::copyUntrusted(SpoolSegment& segment) {
    size_t at = segment.copiedTo_;
    while (at < segment.committedTo_) {
        at = frameStartAt(at);
        if (at >= segment.committedTo_) break;
        const char* frame = segment.base_ + at;
        if (placedKind(frame) == FrameKind::kPadding) {
            at = nextBlock(at);
            continue;
        }
        const size_t payloadSize = placedLength(frame);
        char* copy = nullptr;
        int rc = place(payloadSize, &copy, nullptr, true);
        if (rc == kNoRoom) {
            // The preparer makes room and then asks for the pass that goes on copying.
            {
                std::lock_guard<std::mutex> lock(mu_);
                copyWaits_ = true;
            }
            wantSegments(kSpoolBlockSize + frameBytesFor(payloadSize));
            break;
        }
        if (rc != kPlaced) {
            LXFB_LOG(kLogError, kErrDiskWrite,
                     "spool segment %s: no room for the copy of its records (%s), retried",
                     segment.path_.c_str(), resultText(rc));
            break;
        }
        std::memcpy(copy + kFrameHeaderSize, frame + kFrameHeaderSize, payloadSize);
        commitFrame(copy, payloadSize);
        at += frameBytesFor(payloadSize);
        std::lock_guard<std::mutex> lock(append_.lock);
        segment.copyTarget_ = append_.active;
        segment.copyTargetEnd_ =
            static_cast<size_t>(copy - append_.active->base_) + frameBytesFor(payloadSize);
    }
    segment.copiedTo_ = at;
}

// An untrusted segment wholly copied, its copies synced: its file goes, so
// a restart reads each record once. It stays in the chain (mapped) for the
// reader and the records it still holds.
void Spool::removeCopiedSegment(SpoolSegment& segment) {
    if (!segment.untrusted_ || segment.fileRemoved_ ||
        !segment.sealed_.load(std::memory_order_acquire))
        return;
    if (segment.copiedTo_ < segment.sealedEnd_.load(std::memory_order_relaxed) &&
        frameStartAt(segment.copiedTo_) < segment.sealedEnd_.load(std::memory_order_relaxed))
        return;
    if (segment.copyTarget_ && segment.copyTarget_->syncedTo_ < segment.copyTargetEnd_) return;
    // The image first: a restart finds neither, or the file alone.
    segment.dropImage(files_);
    const int error = files_.unlink(segment.path_);
    if (error != 0 && error != ENOENT) {
        LXFB_LOG(kLogWarning, 0, "cannot delete spool segment %s: %s", segment.path_.c_str(),
                 std::strerror(error));
        return;
    }
    segment.fileRemoved_ = true;
    segment.copyTarget_.reset();
}

}  // namespace lxfb

// The committer's disk writes for staged segments, and what follows a
// write or sync that failed (for staged and mapped segments alike).
#include <cerrno>
#include <cstring>

#include "log.h"
#include "spool.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {

bool Spool::writeStaged(SpoolSegment& segment, size_t end, size_t* written) {
    // Only committed frames: their bytes change no more, so the file gets
    // exactly what the image holds.
    const size_t from = std::max(segment.writtenTo_, segment.syncedTo_);
    if (end <= from) return true;
    int error = segment.file_ ? 0 : files_.open(segment.path_, true, &segment.file_);
    const char* step = error == 0 ? "write" : "open";
    if (error == 0)
        error = files_.write(segment.file_.get(), segment.base_ + from, end - from, from);
    if (error != 0) {
        distrust(segment, step, error);
        return false;
    }
    segment.writtenTo_ = end;
    *written += end - from;
    return true;
}

bool Spool::syncStaged(SpoolSegment& segment) {
    int error = files_.syncData(segment.file_.get());
    const char* step = "sync";
    // A new file's name reaches the disk with its first frames.
    if (error == 0 && !segment.named_) {
        step = "sync the folder of";
        error = files_.syncFolder(dir_);
        if (error == 0) segment.named_ = true;
    }
    if (error != 0) {
        // As with a mapping: after a failed sync the kernel may call the
        // pages clean though the disk never got them.
        distrust(segment, step, error);
        return false;
    }
    segment.syncedTo_ = segment.writtenTo_;
    // A descriptor only from a write to its sync: the next pass opens it again.
    segment.file_.reset();
    retireStaged(segment);
    return true;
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
        std::lock_guard<SpinLock> lock(append_.lock);
        if (append_.active.get() == &segment) {
            sealActiveLocked();
            append_.active.reset();
        }
    }
    copyUntrusted(segment);
}

}  // namespace lxfb

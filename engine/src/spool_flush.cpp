// The committer's disk writes for staged segments, and what follows a
// write or sync that failed (for staged and mapped segments alike).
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
        distrust(segment, step, error);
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
        std::lock_guard<SpinLock> lock(append_.lock);
        if (append_.active.get() == &segment) {
            sealActiveLocked();
            append_.active.reset();
        }
    }
    copyUntrusted(segment);
}

}  // namespace lxfb

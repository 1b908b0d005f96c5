// The preparer thread: segments made ahead of the appends (spool_policy.h).
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "engine_settings.h"
#include "log.h"
#include "spool.h"
#include "spool_policy.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {

void Spool::wantSegments(size_t room) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        roomWanted_ = std::max(roomWanted_, room);
        prepareWanted_ = true;
    }
    prepareCv_.notify_one();
}

// The preparer thread: segments made ahead, apart from the committer's syncs,
// so that neither waits for the other's system calls.
void Spool::prepareLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        prepareCv_.wait(lock, [&] { return closing_ || prepareWanted_; });
        if (closing_) break;
        prepareWanted_ = false;
        lock.unlock();
        prepareIfNeeded();
        lock.lock();
    }
}

void Spool::setHousekeeping(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    housekeeping_ = std::move(task);
}

void Spool::makeWritable(SpoolSegment& segment, size_t from, size_t to) {
    if (to <= from) return;
    // A kernel without MADV_POPULATE_WRITE leaves the faults to the appends.
    if (::madvise(segment.base_ + from, to - from, MADV_POPULATE_WRITE) == 0)
        segment.writableTo_ = std::max(segment.writableTo_, to);
}

void Spool::prepareIfNeeded() {
    for (size_t made = 0; made < kSegmentsAhead && prepareOne(); ++made) {
    }
}

bool Spool::prepareOne() {
    size_t wanted;
    uint64_t number;
    bool enough;
    bool inFlight = false;  // enough only with the segments being made now
    bool more = false;      // another preparer can make one more at the same time
    {
        std::lock_guard<std::mutex> lock(mu_);
        wanted = roomWanted_;
        size_t ready;
        size_t largest = 0;
        {
            std::lock_guard<std::mutex> appendLock(append_.lock);
            if (append_.closed) return false;
            for (const auto& segment : append_.prepared)
                largest = std::max(largest, segment->capacity_);
            ready = append_.prepared.size();
        }
        enough = ready + preparing_ >= kSegmentsAhead && largest >= wanted;
        inFlight = enough && ready < kSegmentsAhead;
        // After a failure one attempt at a time: an appender once the disk
        // is back meets at most one attempt begun before.
        if (!enough && prepareFailure_ != kOk && preparing_ > 0) enough = inFlight = true;
        more = prepareFailure_ == kOk && ready + preparing_ + 1 < kSegmentsAhead;
        if (!enough) {
            number = ++lastNumber_;  // reserved: the preparers publish in number order
            ++preparing_;
            if (more) prepareWanted_ = true;
        }
    }
    if (!enough && more) prepareCv_.notify_one();
    // The preparer making it tells the appenders when it is there.
    if (inFlight) return false;
    if (enough) {
        // An appender may wait for this pass: there is room, it may look again.
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++preparations_;
            prepareFailure_ = kOk;
            if (roomWanted_ <= wanted) roomWanted_ = 0;
        }
        roomCv_.notify_all();
        return false;
    }
    const size_t capacity = std::max(limits_.segmentBytes, wanted);
    int rc = kOk;
    SpaceFigures space;
    if (limits_.keepFreeBytes > 0 && fileSystemSpace(dir_, &space) &&
        space.freeBytes < capacity + limits_.keepFreeBytes) {
        rc = kErrSpoolFull;
    }
    std::shared_ptr<SpoolSegment> segment;
    const char* failed = "";
    int error = 0;
    int stagingError = 0;
    if (rc == kOk) {
        error = SpoolSegment::create(files_, dir_, stagingDir_, number, capacity, &segment, &failed,
                                     &stagingError);
        if (error != 0) rc = kErrDiskWrite;
    }
    // Before the segment is published: from then on the committer owns it.
    if (rc == kOk && !segment->staged_)
        makeWritable(*segment, 0, std::min(capacity, kWritableAhead));
    bool reported;
    bool published = false;
    bool stagingRefused = false;
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (stagingError != 0 && !stagingRefusedLogged_)
            stagingRefused = stagingRefusedLogged_ = true;
        publishCv_.wait(lock, [&] { return nextPublished_ == number; });
        --preparing_;
        reported = prepareFailure_ == rc;
        ++preparations_;
        prepareFailure_ = rc;
        if (rc == kOk) {
            if (roomWanted_ <= capacity) roomWanted_ = 0;
            std::lock_guard<std::mutex> appendLock(append_.lock);
            published = !append_.closed;
            // One made while the spool closed never joins the chain: the
            // committer's last pass would otherwise write its image into a
            // file this thread is about to remove.
            if (published) {
                chain_.push_back(segment);
                append_.prepared.push_back(segment);
            }
        }
        // A number that failed on the disk is not used again: its file may be
        // left. One refused for want of room is, unless a later one was reserved.
        if (rc == kErrSpoolFull && lastNumber_ == number) --lastNumber_;
        else nextPublished_ = number + 1;
    }
    publishCv_.notify_all();
    roomCv_.notify_all();
    if (stagingRefused)
        LXFB_LOG(kLogError, 0,
                 "cannot stage spool segments in %s (%s): senders write into the segment files, "
                 "and may wait for their syncs",
                 stagingDir_.c_str(), std::strerror(stagingError));
    if (rc == kErrDiskWrite)
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot %s spool segment %s: %s", failed,
                 joinPath(dir_, segmentName(number)).c_str(), std::strerror(error));
    if (rc == kErrSpoolFull && !reported)
        LXFB_LOG(kLogWarning, kErrSpoolFull,
                 "spool in %s takes no more records: %" PRIu64 " bytes free, %" PRIu64
                 " are kept free",
                 dir_.c_str(), space.freeBytes, limits_.keepFreeBytes);
    if (rc != kOk) return false;
    if (published) {
        bool copyWaits;
        {
            std::lock_guard<std::mutex> lock(mu_);
            copyWaits = std::exchange(copyWaits_, false);
        }
        if (copyWaits) ring(true);
        return true;
    }
    // Closed meanwhile: nothing will ever append to it.
    segment->dropImage(files_);
    files_.unlink(segment->path_);
    return false;
}

}  // namespace lxfb

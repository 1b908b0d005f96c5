// The committer thread: syncs, the cursor, deleting what nothing needs, and
// copying the records of a segment whose sync failed.
#include <unistd.h>
#include <pthread.h>
#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "log.h"
#include "spool.h"
#include "spool_policy.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {
namespace {

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Just past the committed frames of a live segment from `from` on, up to `limit`.
size_t committedEnd(const char* base, size_t from, size_t limit) {
    size_t end = from;
    for (;;) {
        const size_t at = frameStartAt(end);
        if (at >= limit || limit - at < kFrameHeaderSize || !frameCommitted(base + at)) return end;
        end = placedKind(base + at) == FrameKind::kPadding
                  ? std::min(limit, nextBlock(at))
                  : at + frameBytesFor(placedLength(base + at));
    }
}

}  // namespace

void Spool::ring(bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!rung_) windowStart_ = Clock::now();
        rung_ = true;
        urgent_ = urgent_ || urgent;
    }
    commitCv_.notify_one();
}

void Spool::ringBy(Clock::time_point deadline) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!rung_ || deadline < windowStart_ + limits_.commitWindow)
            windowStart_ = deadline - limits_.commitWindow;
        rung_ = true;
    }
    commitCv_.notify_one();
}

void Spool::sync() {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t pass = passesBegun_ + 1;
    syncNow_ = true;
    urgent_ = true;
    rung_ = true;
    commitCv_.notify_one();
    passCv_.wait(lock, [&] { return passesDone_ >= pass || committerDone_; });
}

void Spool::wakeCommitter() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        syncNow_ = true;
    }
    ring(true);
}

void Spool::syncSegment(SpoolSegment& segment, bool* behind, size_t* written) {
    const bool sealed = segment.sealed_.load(std::memory_order_acquire);
    const size_t limit =
        sealed ? segment.sealedEnd_.load(std::memory_order_relaxed) : segment.capacity_;
    const size_t end = committedEnd(segment.base_, segment.committedTo_, limit);
    segment.committedTo_ = end;
    if (!sealed || end < limit) {
        std::lock_guard<std::mutex> lock(append_.lock);
        *behind = *behind || end < segment.used_;
    }
    if (segment.untrusted_) {
        copyUntrusted(segment);
        *behind = *behind || !segment.fileRemoved_;
        return;
    }
    if (segment.staged_ && end <= segment.syncedTo_) return retireStaged(segment);
    if (end <= segment.syncedTo_) return;
    if (segment.staged_) {
        if (!writeStaged(segment, end, written)) *behind = true;
        return;
    }
    // The page the appends are in is left to a later pass while whole pages
    // wait: a sync write-protects and locks the pages it writes, and a store
    // into one of them would wait for the disk on the caller's thread.
    size_t target = end;
    const size_t whole = end / pageSize() * pageSize();
    if (!sealed && whole > segment.syncedTo_) {
        target = whole;
        *behind = true;
    }
    const size_t from = segment.syncedTo_ / pageSize() * pageSize();
    const int error = files_.sync(segment.base_ + from, target - from);
    if (error != 0) {
        // Linux may have marked the pages clean: what they hold is in memory
        // only, and a later sync would not write it again.
        distrust(segment, "sync", error);
        *behind = true;  // the copies are synced, and this file removed, on a later pass
        return;
    }
    segment.syncedTo_ = target;
    if (!sealed && target == end) {
        // The sync write-protected the page the next frames go to; and the
        // window ahead is extended before the appends reach its end.
        const size_t tail = end / pageSize() * pageSize();
        makeWritable(segment, tail, std::min(segment.capacity_, tail + pageSize()));
        if (segment.writableTo_ < end + kWritableAhead / 2)
            makeWritable(segment, std::max(segment.writableTo_, tail),
                         std::min(segment.capacity_, end + kWritableAhead));
    }
}

bool Spool::syncSegments(bool syncNow) {
    {
        std::lock_guard<std::mutex> lock(append_.lock);
        append_.dirty = false;
    }
    std::vector<std::shared_ptr<SpoolSegment>> segments;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& segment : chain_)
            if (!segment->recovered_) segments.push_back(segment);
    }
    bool behind = false;  // a frame was placed and not committed yet
    size_t written = 0;
    for (const auto& segment : segments) syncSegment(*segment, &behind, &written);
    // Staged files are synced together, at most once a sync round (spool_policy.h).
    std::vector<SpoolSegment*> unsynced;
    for (const auto& segment : segments)
        if (segment->staged_ && !segment->untrusted_ && segment->writtenTo_ > segment->syncedTo_)
            unsynced.push_back(segment.get());
    const Clock::duration round = std::min<Clock::duration>(kSyncRound, limits_.commitWindow);
    bool allSynced = unsynced.empty();
    if (!unsynced.empty()) {
        allSynced = syncNow || Clock::now() - lastSync_ >= round;
        if (allSynced) syncStaged(unsynced, &behind);
        else ringBy(lastSync_ + round);
    }
    for (const auto& segment : segments) removeCopiedSegment(*segment);
    // Copies made this pass are synced on the next one, before the cursor
    // moves again; the frames still being written are synced in the next
    // window, or at once while the senders keep the disk busy.
    if (written >= kEagerPassBytes) ring(true);
    else if (behind) ring(false);
    return allSynced;
}

void Spool::writeCursorIfMoved(bool closing) {
    SpoolCursor target;
    bool moved;
    {
        std::lock_guard<std::mutex> lock(mu_);
        moved = acknowledged_.segment != cursor_.segment || acknowledged_.offset != cursor_.offset;
        target = acknowledged_;
    }
    // Passes come at once while the senders keep the disk busy; the cursor
    // is still replaced at most once a window.
    const Clock::time_point now = Clock::now();
    if (moved && !closing && now - lastCursorWrite_ < limits_.commitWindow) {
        ring(false);
        moved = false;
    }
    if (moved) {
        lastCursorWrite_ = now;
        // Should the cursor not reach the disk, the records are sent again
        // after a restart; the server keeps one copy of each.
        const int error = saveCursor(files_, dir_, target);
        if (error != 0) {
            LXFB_LOG(kLogError, kErrDiskWrite, "cannot persist spool cursor: %s",
                     std::strerror(error));
            return;
        }
    }
    std::vector<std::shared_ptr<SpoolSegment>> gone;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (moved) cursor_ = target;
        // Segments wholly before the durable cursor hold nothing pending; the
        // reader is at the cursor's segment or beyond, and records still held
        // keep their mapping alive. A staged one goes once wholly synced (an
        // earlier pass may have left it): deleting a file whose pages are
        // being written back waits for the disk.
        while (!chain_.empty() && chain_.front()->number_ < cursor_.segment &&
               chain_.front()->sealed_.load(std::memory_order_acquire) &&
               (!chain_.front()->staged_ || chain_.front()->untrusted_ ||
                chain_.front()->syncedTo_ >= chain_.front()->sealedEnd_.load())) {
            gone.push_back(chain_.front());
            chain_.pop_front();
        }
    }
    // The images go now, the files on the deleter thread.
    for (const auto& segment : gone) segment->dropImage(files_);
    if (gone.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& segment : gone) doomed_.push_back(std::move(segment));
    }
    deleteCv_.notify_one();
}

void Spool::commitLoop() {
    pthread_setname_np(pthread_self(), "spool-commit");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        commitCv_.wait(lock, [&] { return rung_ || closing_; });
        // Let the appends and acknowledgements of one window share a pass.
        if (!closing_ && !urgent_)
            commitCv_.wait_until(lock, windowStart_ + limits_.commitWindow,
                                 [&] { return closing_ || urgent_; });
        const bool closing = closing_;
        const bool syncNow = closing || syncNow_;
        rung_ = false;
        urgent_ = false;
        syncNow_ = false;
        const uint64_t pass = ++passesBegun_;
        const std::function<void()> housekeeping = housekeeping_;
        lock.unlock();
        const bool synced = syncSegments(syncNow);
        // Right after a sync round: the cursor's own syncs then find little
        // of the segments' data still to be written first.
        if (synced) writeCursorIfMoved(closing);
        if (housekeeping) housekeeping();
        lock.lock();
        passesDone_ = pass;
        passCv_.notify_all();
        if (closing) break;
    }
    committerDone_ = true;
    passCv_.notify_all();
}

}  // namespace lxfb

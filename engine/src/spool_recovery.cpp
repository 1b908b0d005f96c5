// Recovery: what an earlier run left, read back at open. Nothing found on
// disk stops the start (only a disk that cannot take a new segment does):
// a damaged cursor is read as "nothing acknowledged", damage inside a
// segment costs at most its block, and every loss is counted and reported.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>

#include "log.h"
#include "spool.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {
namespace {

// Numbers this high never come from counting segments up; they are damage
// (or a planted file), and recovery numbers the live segments afresh.
constexpr uint64_t kRenumberAbove = uint64_t{1} << 62;

}  // namespace

// The staging folder is found (or made) first; what a killed run left in it
// is newer than the segment files and goes into them before they are read.
// Without one the spool still works, its senders writing into the files.
int Spool::restoreStaged() {
    if (limits_.stagingRoot.empty()) return kOk;
    int error = stagingFolderFor(files_, limits_.stagingRoot, dir_, &stagingDir_);
    if (error != 0) {
        LXFB_LOG(kLogError, 0,
                 "no staging for the spool in %s under %s (%s): senders write into the segment "
                 "files, and may wait for their syncs",
                 dir_.c_str(), limits_.stagingRoot.c_str(), std::strerror(error));
        stagingDir_.clear();
        return kOk;
    }
    StagingRestore restored;
    error = restoreStaging(files_, stagingDir_, dir_, &restored);
    if (error != 0) {
        LXFB_LOG(kLogError, kErrDiskWrite,
                 "cannot write the staged spool segments of %s from %s to disk: %s", dir_.c_str(),
                 stagingDir_.c_str(), std::strerror(error));
        return kErrDiskWrite;
    }
    if (restored.images > 0)
        LXFB_LOG(kLogInfo, 0, "spool in %s: %zu staged segments written to disk", dir_.c_str(),
                 restored.images);
    if (restored.damaged > 0)
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "spool in %s: %zu staged segments without a valid header deleted, their files "
                 "read as they are",
                 dir_.c_str(), restored.damaged);
    if (restored.foreign > 0)
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "spool in %s: %zu entries of %s are not its own staged segments, left alone",
                 dir_.c_str(), restored.foreign, stagingDir_.c_str());
    return kOk;
}

int Spool::recover() {
    const int staged = restoreStaged();
    if (staged != kOk) return staged;
    SpoolCursor cursor;
    const bool trusted = loadCursor(files_, dir_, &cursor) == CursorRead::kIntact;
    std::vector<uint64_t> numbers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        uint64_t number;
        if (parseSegmentName(entry.path().filename().string(), &number)) numbers.push_back(number);
    }
    if (ec) return kErrWorkDir;
    std::sort(numbers.begin(), numbers.end());
    const int applied = applyCursor(&numbers, &cursor, trusted);
    if (applied != kOk) return applied;
    if (cursor.segment >= kRenumberAbove ||
        (!numbers.empty() && numbers.back() >= kRenumberAbove)) {
        const int rc = renumberSegments(&numbers, &cursor);
        if (rc != kOk) return rc;
    }

    std::lock_guard<std::mutex> lock(mu_);
    cursor_ = acknowledged_ = cursor;
    lastNumber_ = cursor.segment;
    for (uint64_t number : numbers) {
        recoverSegment(number, number == cursor.segment ? cursor.offset : 0);
        lastNumber_ = std::max(lastNumber_, number);
    }
    recoveredRecords_ = append_.pendingRecords;
    if (recoveredRecords_ > 0)
        LXFB_LOG(kLogInfo, 0, "spool in %s holds %zu unacknowledged records (%zu bytes)",
                 dir_.c_str(), recoveredRecords_, append_.unreadPayloadBytes);
    reportLosses();
    return kOk;
}

// Segments before an intact cursor were acknowledged and go. A cursor whose
// segment is gone names the next one that is there, from its start; one
// beyond every segment left cannot come from their acknowledgements, and
// every segment is read again.
int Spool::applyCursor(std::vector<uint64_t>* numbers, SpoolCursor* cursor, bool trusted) {
    if (!trusted || cursor->segment == 0) {
        *cursor = SpoolCursor();
        return kOk;
    }
    const auto from = std::lower_bound(numbers->begin(), numbers->end(), cursor->segment);
    if (from == numbers->end() && !numbers->empty()) {
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "spool cursor in %s names segment %" PRIx64
                 ", beyond every segment left: all of them are read again",
                 dir_.c_str(), cursor->segment);
        // Replaced now: new segments would otherwise reach its number, and
        // the next start would take it as naming them.
        *cursor = SpoolCursor();
        const int error = saveCursor(files_, dir_, *cursor);
        if (error != 0) {
            LXFB_LOG(kLogError, kErrDiskWrite, "cannot replace the spool cursor in %s: %s",
                     dir_.c_str(), std::strerror(error));
            return kErrDiskWrite;
        }
        return kOk;
    }
    for (auto it = numbers->begin(); it != from; ++it)
        files_.unlink(joinPath(dir_, segmentName(*it)));
    numbers->erase(numbers->begin(), from);
    if (!numbers->empty() && numbers->front() != cursor->segment) {
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "spool cursor in %s names segment %" PRIx64
                 ", which is gone: reading from segment %" PRIx64,
                 dir_.c_str(), cursor->segment, numbers->front());
        cursor->offset = 0;
    }
    return kOk;
}

// The live segments (from the cursor on) get the numbers 1, 2, ... in their
// order. The cursor is moved first, so a crash part way leaves a state that
// the next recovery renumbers the same way; renaming in ascending order to
// numbers no larger than the old ones never meets a name still in use.
int Spool::renumberSegments(std::vector<uint64_t>* numbers, SpoolCursor* cursor) {
    LXFB_LOG(kLogWarning, kErrSpoolCorrupt,
             "spool numbering in %s is at the end of its range (cursor %" PRIx64
             "), numbering %zu segments afresh",
             dir_.c_str(), cursor->segment, numbers->size());
    const bool cursorSegmentKept = !numbers->empty() && numbers->front() == cursor->segment;
    SpoolCursor fresh;
    fresh.segment = numbers->empty() ? 0 : 1;
    fresh.offset = cursorSegmentKept ? cursor->offset : 0;
    int error = files_.syncFolder(dir_);
    if (error == 0) error = saveCursor(files_, dir_, fresh);
    if (error != 0) {
        LXFB_LOG(kLogError, kErrDiskWrite, "cannot renumber the spool in %s: %s", dir_.c_str(),
                 std::strerror(error));
        return kErrDiskWrite;
    }
    for (size_t i = 0; i < numbers->size(); ++i) {
        const uint64_t number = i + 1;
        if ((*numbers)[i] != number) {
            error = files_.rename(joinPath(dir_, segmentName((*numbers)[i])),
                                  joinPath(dir_, segmentName(number)));
            if (error != 0) {
                LXFB_LOG(kLogError, kErrDiskWrite, "cannot renumber spool segment %" PRIx64 ": %s",
                         (*numbers)[i], std::strerror(error));
                return kErrDiskWrite;
            }
        }
        (*numbers)[i] = number;
    }
    if (files_.syncFolder(dir_) != 0) return kErrDiskWrite;
    *cursor = fresh;
    return kOk;
}

void Spool::recoverSegment(uint64_t number, uint64_t skipBelow) {
    const std::string path = joinPath(dir_, segmentName(number));
    std::shared_ptr<SpoolSegment> segment;
    SegmentScan scan;
    const int error =
        SpoolSegment::recover(files_, path, number, kMaxFramePayload, &segment, &scan);
    if (error != 0) {
        ++losses_.segments;
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "spool segment %s %s: whatever records it holds are lost", path.c_str(),
                 error == ENOTSUP ? "is not a regular file" : std::strerror(error));
        return;
    }
    if (segment->capacity_ == 0) {
        files_.unlink(path);
        return;
    }
    losses_.records += scan.lostRecords;
    losses_.bytes += scan.lostBytes;
    losses_.uncommitted += scan.uncommitted;
    if (scan.lostBytes > 0)
        LXFB_LOG(kLogWarning, kErrSpoolCorrupt, "spool segment %s: %zu damaged bytes stepped over",
                 path.c_str(), scan.lostBytes);
    // An offset past every frame, or in a segment of an earlier format with
    // another layout, cannot come from this segment's acknowledgements.
    if (skipBelow > scan.end) {
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "spool cursor offset %" PRIu64
                 " lies past the frames of %s (%zu bytes): reading it from its start",
                 skipBelow, path.c_str(), scan.end);
        skipBelow = 0;
    }
    const auto& frames = segment->frames_;
    size_t first = 0;
    while (first < frames.size() && frames[first].end() <= skipBelow) ++first;
    segment->firstUnacknowledged_ = first;
    for (size_t i = first; i < frames.size(); ++i) {
        ++append_.pendingRecords;
        append_.pendingFrameBytes += frames[i].frameSize;
        ++append_.unreadRecords;
        append_.unreadPayloadBytes += frames[i].payloadSize;
    }
    chain_.push_back(std::move(segment));
}

void Spool::reportLosses() {
    if (losses_.uncommitted > 0)
        LXFB_LOG(kLogWarning, kErrSpoolCorrupt,
                 "spool in %s: %zu frames were never committed (their senders were not answered), "
                 "skipped",
                 dir_.c_str(), losses_.uncommitted);
    if (losses_.records > 0 || losses_.bytes > 0 || losses_.segments > 0)
        LXFB_LOG(kLogError, kErrSpoolCorrupt,
                 "spool in %s lost %zu records (%zu bytes) to damage, and %zu segment files could "
                 "not be read",
                 dir_.c_str(), losses_.records, losses_.bytes, losses_.segments);
}

}  // namespace lxfb

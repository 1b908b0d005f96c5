// Accepted records on disk until the server acknowledges them.
//
// The spool is a series of segment files (spool_segment.h) holding framed
// records (spool_frame.h) and a cursor file (spool_cursor.h) naming the
// first unacknowledged byte. Its parts:
//   - the writer (spool_writer.cpp): any thread places a frame under a
//     short lock (room, cap, the frame's length: a few dozen instructions,
//     no system call), writes the payload straight into the segment's shared
//     mapping with no lock held, and commits it with one store. The mapping
//     is the segment's staging image on a memory file system
//     (spool_staging.h), or, where there is none, the segment file itself.
//     Either outlives the process: a crash of it loses nothing accepted.
//   - the reader (spool_reader.cpp): one thread (the uploader) takes the
//     committed records in order and acknowledges a prefix of them.
//   - the committer, the preparers and the deleter (spool_committer.cpp,
//     spool_flush.cpp, spool_preparer.cpp, spool_deleter.cpp) make every
//     system call of the running spool, by the policy of spool_policy.h.
//     The preparers make segments ahead; the committer writes the staged
//     frames to their files and syncs them within the commit window, writes
//     the cursor and hands segments that hold nothing pending to the
//     deleter; a segment whose sync failed is no longer trusted and its
//     frames are copied into a fresh one.
//   - recovery (spool_recovery.cpp): what an earlier run left, read back
//     through every kind of damage, each loss counted and reported.
// All file-system calls go through SpoolFiles (spool_files.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors.h"
#include "spool_cursor.h"
#include "spool_files.h"
#include "spool_frame.h"
#include "spool_policy.h"
#include "spool_segment.h"
#include "spool_staging.h"
#include "time_scale.h"

namespace lxfb {

struct SpoolLimits {
    size_t capBytes = 64u << 20;     // unacknowledged frame bytes
    uint64_t keepFreeBytes = 0;      // a new segment must leave this much free on the file system
    size_t segmentBytes = 4u << 20;  // size of a preallocated segment
    size_t maxPayload = 16u << 20;   // the per-record limit
    Millis commitWindow{100};
    // Where the staging images live (spool_staging.h); empty: none, the
    // senders write into mappings of the segment files.
    std::string stagingRoot = kDefaultStagingRoot;
};

// What recovery could not read back: reported once at open, at level error.
struct SpoolLosses {
    size_t records = 0;      // committed records in damaged stretches (at least one a stretch)
    size_t bytes = 0;        // bytes of those stretches
    size_t segments = 0;     // segment files that could not be read at all
    size_t uncommitted = 0;  // frames placed and never committed: never accepted, so no loss
};

struct SpooledRecord {
    std::shared_ptr<const SpoolSegment> segment;  // keeps the mapping alive
    const char* payload = nullptr;                // a serialized lxfb.upload.Record
    size_t payloadSize = 0;
    uint64_t endOffset = 0;  // just past the frame in its segment
    size_t frameBytes = 0;
    bool recovered = false;        // read back from disk at open
    Clock::time_point acceptedAt;  // when the reader took it

    std::string_view view() const { return {payload, payloadSize}; }
    uint64_t segmentNumber() const { return segment->number(); }
};

class Spool {
public:
    // Recovers what an earlier run left (the single recovery entry point) and
    // starts the committer thread. `files` (the real file system when null)
    // must outlive the spool.
    static int open(const std::string& dir, const SpoolLimits& limits, std::unique_ptr<Spool>* out,
                    SpoolFiles* files = nullptr);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // What an append tells the uploader about the records it has not taken.
    struct Unread {
        bool first = false;  // the reader had taken every earlier record
        size_t records = 0;  // placed and not taken, this one included
        size_t payloadBytes = 0;
    };

    // Any thread. Places a frame for `payloadSize` bytes (at least 1) and has
    // `fill` write them straight into the mapping, then commits the frame.
    // kOk, kErrInvalidArgument (empty), kErrRecordTooLarge, kErrSpoolFull,
    // kErrDiskWrite or kErrNotStarted (closing).
    template <typename Fill>
    int append(size_t payloadSize, Fill&& fill, Unread* unread = nullptr) {
        // A throw would leave a placed frame that is never committed, and the
        // reader waiting at it for ever.
        static_assert(noexcept(fill(std::declval<char*>())),
                      "the fill of a spool frame must be noexcept");
        char* frame = nullptr;
        const int rc = place(payloadSize, &frame, unread);
        if (rc != kPlaced) return rc;
        fill(frame + kFrameHeaderSize);
        commitFrame(frame, payloadSize);
        return kOk;
    }
    int append(std::string_view payload, Unread* unread = nullptr);

    // Reader thread: moves the records published since the last call to the
    // back of `into`; answers how many.
    size_t takeNew(std::deque<SpooledRecord>* into);
    // Reader thread: every record up to and including `last`, `records`
    // records of `frameBytes` frame bytes in all, left the spool (delivered or
    // dropped). The cursor reaches the disk within the commit window.
    void acknowledge(const SpooledRecord& last, size_t records, size_t frameBytes);

    // Records accepted and not yet acknowledged, and of those the ones not yet taken.
    size_t pendingRecords() const;
    size_t unreadRecords() const;
    size_t recoveredRecords() const { return recoveredRecords_; }
    const SpoolLosses& losses() const { return losses_; }

    // Work for the committer thread besides the spool's, run on each of its
    // passes (the sequence counter's reservations); wake() asks for a pass.
    void setHousekeeping(std::function<void()> task);
    void wakeCommitter();

    // Waits until every record whose append returned before this call is
    // on disk (a pass of the committer begun after the call, its syncs done).
    void sync();

    // Final sync and cursor; stops the committer. Idempotent.
    void close();

private:
    static constexpr int kPlaced = 1;
    static constexpr int kNoRoom = 2;

    Spool(std::string dir, SpoolLimits limits, SpoolFiles& files);
    // Writer: reserves the frame and stores its length: kPlaced, or a result code.
    // A copy (by the committer, of an untrusted segment's frames) neither
    // counts against the cap nor waits: it answers kNoRoom instead.
    int place(size_t payloadSize, char** frame, Unread* unread, bool copy = false);
    bool placeLocked(size_t payloadSize, char** frame, Unread* unread, int* switched,
                     bool* firstDirty);
    // Writer without room: asks the preparer for a segment and waits for its attempt.
    int waitForRoom(size_t frameBytes);
    void sealActiveLocked();

    // Recovery.
    int recover();
    // Images a killed run left in staging, written into their segments first.
    int restoreStaged();
    int applyCursor(std::vector<uint64_t>* numbers, SpoolCursor* cursor, bool trusted);
    int renumberSegments(std::vector<uint64_t>* numbers, SpoolCursor* cursor);
    void recoverSegment(uint64_t number, uint64_t skipBelow);
    void reportLosses();

    // Preparer.
    void prepareLoop();
    // Asks the preparer for segments (one with room for `room` bytes, when not 0).
    void wantSegments(size_t room);
    // Deleter (spool_deleter.cpp).
    void deleteLoop();
    void deleteFiles(std::vector<std::shared_ptr<SpoolSegment>> segments);

    // Committer.
    void commitLoop();
    void prepareIfNeeded();
    bool prepareOne();  // true when it made a segment
    // False when staged files were written and left for the next sync round.
    bool syncSegments(bool syncNow);
    void syncSegment(SpoolSegment& segment, bool* behind, size_t* written);
    // Staged segments: the committed bytes written to the file (false when
    // that failed: tried again on a later pass), and the files written since
    // the last sync round synced together.
    bool writeStaged(SpoolSegment& segment, size_t end, size_t* written);
    void syncStaged(const std::vector<SpoolSegment*>& segments, bool* behind);
    void retireStaged(SpoolSegment& segment);
    // A segment whose write or sync failed takes no more records and its
    // frames are copied into a fresh one.
    void distrust(SpoolSegment& segment, const char* step, int error);
    void copyUntrusted(SpoolSegment& segment);
    void removeCopiedSegment(SpoolSegment& segment);
    void writeCursorIfMoved(bool closing);
    void makeWritable(SpoolSegment& segment, size_t from, size_t to);
    // Asks the committer for a pass: within the commit window, or at once when urgent.
    void ring(bool urgent);
    // Asks for a pass no later than `deadline`.
    void ringBy(Clock::time_point deadline);

    const std::string dir_;
    const SpoolLimits limits_;
    SpoolFiles& files_;
    std::string stagingDir_;       // written during open only; empty: nothing staged
    size_t recoveredRecords_ = 0;  // written during open only
    SpoolLosses losses_;           // written during open only

    // Append side (taken after mu_ when both are held). append_.lock guards
    // everything in this block and the used_ of the active segment; it is
    // never held across a system call. The block has a cache line of its
    // own: an append touches this line and no other shared one. A mutex,
    // not a spin lock: uncontended it costs the same (no system call), and
    // with more senders than free cores a waiter sleeps instead of spinning
    // while the holder is preempted (8 senders: p99.9 82 µs instead of
    // 145-280 µs, the longest append 0.3-0.6 ms instead of 2-10 ms).
    struct alignas(64) AppendSide {
        std::mutex lock;
        bool closed = false;
        bool dirty = false;  // frames placed since the committer last looked
        size_t pendingFrameBytes = 0;
        size_t pendingRecords = 0;
        size_t unreadRecords = 0;
        size_t unreadPayloadBytes = 0;
        std::shared_ptr<SpoolSegment> active;                // null until the first append
        std::deque<std::shared_ptr<SpoolSegment>> prepared;  // made ahead by the committer
    };
    mutable AppendSide append_;

    // Committer side.
    mutable std::mutex mu_;
    std::condition_variable commitCv_;   // wakes the committer
    std::condition_variable roomCv_;     // wakes appenders waiting for a segment
    std::condition_variable prepareCv_;  // wakes the preparer
    bool prepareWanted_ = false;         // guarded by mu_
    bool copyWaits_ = false;      // guarded by mu_: copies of an untrusted segment wait for room
    bool rung_ = false;           // guarded by mu_
    bool urgent_ = false;         // guarded by mu_: a pass is wanted now
    bool syncNow_ = false;        // guarded by mu_: the next pass syncs whatever it wrote
    uint64_t passesBegun_ = 0;    // guarded by mu_
    uint64_t passesDone_ = 0;     // guarded by mu_
    bool committerDone_ = false;  // guarded by mu_
    std::condition_variable passCv_;     // wakes callers of sync()
    Clock::time_point windowStart_;      // guarded by mu_: first change since the last pass
    bool closing_ = false;               // guarded by mu_
    size_t roomWanted_ = 0;              // guarded by mu_: frame bytes an appender waits to place
    int prepareFailure_ = 0;             // guarded by mu_: result of the last failed preparation
    uint64_t preparations_ = 0;          // guarded by mu_: attempts so far
    size_t preparing_ = 0;               // guarded by mu_: segments being made now
    uint64_t nextPublished_ = 1;         // guarded by mu_: the number whose maker publishes next
    std::condition_variable publishCv_;  // wakes a preparer waiting for its turn to publish
    std::deque<std::shared_ptr<SpoolSegment>>
        chain_;                           // guarded by mu_: live segments, oldest first
    uint64_t lastNumber_ = 0;             // guarded by mu_
    SpoolCursor cursor_;                  // guarded by mu_: durable cursor
    SpoolCursor acknowledged_;            // guarded by mu_: acknowledged so far
    std::function<void()> housekeeping_;  // guarded by mu_ (set before appends begin)
    // Guarded by mu_: acknowledged segments whose files the deleter removes
    // (and whose mappings it releases, when no record holds them).
    std::vector<std::shared_ptr<SpoolSegment>> doomed_;
    std::condition_variable deleteCv_;   // wakes the deleter
    bool stagingRefusedLogged_ = false;  // guarded by mu_
    Clock::time_point lastCursorWrite_;  // committer thread only
    Clock::time_point lastSync_;  // committer thread only: the last sync round of staged files
    std::thread committer_;
    std::thread preparers_[kPreparers];
    std::thread deleter_;

    // Reader side (one thread).
    std::shared_ptr<SpoolSegment> readSegment_;
    size_t readOffset_ = 0;  // live segments: byte offset; recovered ones: index into frames_
};

}  // namespace lxfb

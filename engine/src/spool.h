// Accepted records on disk until the server acknowledges them.
//
// The spool is a series of segment files "spool-<16 hex>.seg" holding framed
// records (spool_frame.h) and a cursor file "spool.cursor" naming the first
// unacknowledged byte. Segments are preallocated and mapped MAP_SHARED:
// accepting a record places its frame under a spin lock (a few dozen
// instructions: room, cap, the frame's length) and then writes the payload
// straight into the mapping with no lock held, while other threads place
// and write theirs; no system call. The bytes are in the page cache at
// once, so a crash of the process loses nothing accepted. The committer
// thread does every system call: it prepares the next segment ahead of time
// (its pages made writable, so appends take no page faults), syncs what was
// committed within the commit window, writes the cursor at most once per
// window and deletes segments that hold nothing pending.
//
// One thread (the uploader) reads: takeNew() hands it views of the records
// committed since its last call, in order, and acknowledge() tells the spool
// that a prefix of them has left.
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
#include <vector>

#include "errors.h"
#include "spin_lock.h"
#include "spool_frame.h"
#include "time_scale.h"
#include "UniqueFd.h"

namespace lxfb {

struct SpoolLimits {
    size_t capBytes = 64u << 20;    // unacknowledged frame bytes
    uint64_t keepFreeBytes = 0;     // a new segment must leave this much free on the file system
    size_t segmentBytes = 4u << 20; // size of a preallocated segment
    size_t maxPayload = 16u << 20;  // the per-record limit
    Millis commitWindow{100};
};

// One segment file, mapped for as long as anything refers to it.
class SpoolSegment {
public:
    ~SpoolSegment();
    SpoolSegment(const SpoolSegment&) = delete;
    SpoolSegment& operator=(const SpoolSegment&) = delete;

    uint64_t number() const { return number_; }
    const char* data() const { return base_; }

private:
    friend class Spool;
    SpoolSegment() = default;

    uint64_t number_ = 0;
    lx::UniqueFd fd_;
    char* base_ = nullptr;     // the mapping, capacity_ bytes
    size_t capacity_ = 0;
    bool recovered_ = false;   // read back at open; never appended to
    size_t readFrom_ = 0;      // first frame not acknowledged by an earlier run
    size_t used_ = 0;          // guarded by the spool's append lock: bytes of placed frames
    std::atomic<size_t> sealedEnd_{0};  // used_ once sealed, stored before sealed_
    std::atomic<bool> sealed_{false};   // no frame is placed any more
    size_t committedTo_ = 0;   // committer thread only: end of the committed frames in order
    size_t syncedTo_ = 0;      // committer thread only
    size_t writableTo_ = 0;    // committer thread only: pages before it were made writable ahead of the appends
};

struct SpooledRecord {
    std::shared_ptr<const SpoolSegment> segment;  // keeps the mapping alive
    const char* payload = nullptr;                // a serialized lxfb.upload.Record
    size_t payloadSize = 0;
    uint64_t endOffset = 0;   // just past the frame in its segment
    size_t frameBytes = 0;
    bool recovered = false;   // read back from disk at open
    Clock::time_point acceptedAt;  // when the reader took it

    std::string_view view() const { return {payload, payloadSize}; }
    uint64_t segmentNumber() const { return segment->number(); }
};

class Spool {
public:
    // Recovers what an earlier run left (the single recovery entry point) and
    // starts the committer thread.
    static int open(const std::string& dir, const SpoolLimits& limits, std::unique_ptr<Spool>* out);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // What an append tells the uploader about the records it has not taken.
    struct Unread {
        bool first = false;   // the reader had taken every earlier record
        size_t records = 0;   // placed and not taken, this one included
        size_t payloadBytes = 0;
    };

    // Any thread. Places a frame for `payloadSize` bytes and has `fill`
    // write them straight into the mapping (it must write all of them and
    // may not throw), then commits the frame. kOk, kErrRecordTooLarge,
    // kErrSpoolFull, kErrDiskWrite or kErrNotStarted (closing).
    template <typename Fill>
    int append(size_t payloadSize, Fill&& fill, Unread* unread = nullptr) {
        char* frame = nullptr;
        const int rc = place(payloadSize, &frame, unread);
        if (rc != kPlaced) return rc;
        fill(frame + kFrameHeaderSize);
        commit(frame, payloadSize);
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

    // Work for the committer thread besides the spool's, run on each of its
    // passes (the sequence counter's reservations); wake() asks for a pass.
    void setHousekeeping(std::function<void()> task);
    void wakeCommitter();

    // Final sync and cursor; stops the committer. Idempotent.
    void close();

private:
    static constexpr int kPlaced = 1;

    Spool(std::string dir, SpoolLimits limits);
    // Reserves the frame and stores its length: kPlaced, or a result code.
    int place(size_t payloadSize, char** frame, Unread* unread);
    static void commit(char* frame, size_t payloadSize);
    // Committer thread: pre-faults [from, to) of the segment for writing.
    static void makeWritable(SpoolSegment& segment, size_t from, size_t to);
    int recover();
    int renumberSegments(std::vector<uint64_t>* numbers, uint64_t* cursorSegment, uint64_t* cursorOffset);
    int recoverSegment(uint64_t number, uint64_t skipBelow);
    int makeSegment(uint64_t number, size_t capacity, std::shared_ptr<SpoolSegment>* out);
    // Committer: keeps a segment ready for the appends after the active one.
    void prepareIfNeeded();
    // Appender without room: asks the committer for a segment and waits for its attempt.
    int waitForRoom(size_t frameBytes);
    void syncSegments();
    void writeCursorIfMoved();
    void commitLoop();
    // Asks the committer for a pass: within the commit window, or at once when urgent.
    void ring(bool urgent);

    const std::string dir_;
    const SpoolLimits limits_;
    size_t recoveredRecords_ = 0;  // written during open only

    // Append side (taken after mu_ when both are held). append_.lock guards
    // everything in this block and the used_ of the active segment; it is
    // never held across a system call. The block has a cache line of its
    // own: an append touches this line and no other shared one.
    struct alignas(64) AppendSide {
        SpinLock lock;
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
    std::condition_variable commitCv_;  // wakes the committer
    std::condition_variable roomCv_;    // wakes appenders waiting for a segment
    bool rung_ = false;                 // guarded by mu_
    bool urgent_ = false;               // guarded by mu_: a segment is wanted now
    Clock::time_point windowStart_;     // guarded by mu_: first change since the last pass
    bool closing_ = false;              // guarded by mu_
    size_t roomWanted_ = 0;             // guarded by mu_: frame bytes an appender waits to place
    int prepareFailure_ = 0;            // guarded by mu_: result of the last failed preparation
    uint64_t preparations_ = 0;         // guarded by mu_: attempts so far
    std::deque<std::shared_ptr<SpoolSegment>> chain_;  // guarded by mu_: live segments, oldest first
    uint64_t lastNumber_ = 0;           // guarded by mu_
    uint64_t cursorSegment_ = 0;        // guarded by mu_: durable cursor
    uint64_t cursorOffset_ = 0;         // guarded by mu_
    uint64_t ackSegment_ = 0;           // guarded by mu_: acknowledged so far
    uint64_t ackOffset_ = 0;            // guarded by mu_
    std::function<void()> housekeeping_;  // guarded by mu_ (set before appends begin)
    std::thread committer_;

    // Reader side (one thread).
    std::shared_ptr<SpoolSegment> readSegment_;
    size_t readOffset_ = 0;
};

}  // namespace lxfb

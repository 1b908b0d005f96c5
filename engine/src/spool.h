// Accepted records on disk until the server acknowledges them.
//
// The spool is a series of segment files "spool-<16 hex>.seg" holding framed
// records (spool_frame.h) and a cursor file "spool.cursor" naming the first
// unacknowledged byte. Segments are preallocated and mapped MAP_SHARED:
// accepting a record is a copy into the mapping under a spin lock, with no
// system call, and the copy is in the page cache at once, so a crash of the
// process loses nothing accepted. The committer thread does every system
// call: it prepares the next segment ahead of time, syncs what was appended
// within the commit window, writes the cursor at most once per window and
// deletes segments that hold nothing pending.
//
// One thread (the uploader) reads: takeNew() hands it views of the records
// published since its last call, in order, and acknowledge() tells the spool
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

#include "spin_lock.h"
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
    size_t used_ = 0;          // guarded by the spool's append lock
    std::atomic<size_t> published_{0};  // bytes of whole frames, in order
    std::atomic<bool> sealed_{false};   // no frame is appended after published_
    size_t syncedTo_ = 0;      // committer thread only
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

    // Any thread. kOk, kErrRecordTooLarge, kErrSpoolFull, kErrDiskWrite or
    // kErrNotStarted (closing). `firstUnread` tells whether the reader had
    // taken every earlier record.
    int append(std::string_view payload, bool* firstUnread = nullptr);

    // Reader thread: moves the records published since the last call to the
    // back of `into`; answers how many.
    size_t takeNew(std::deque<SpooledRecord>* into);
    // Reader thread: every record up to and including `last`, `records`
    // records of `frameBytes` frame bytes in all, left the spool (delivered or
    // dropped). The cursor reaches the disk within the commit window.
    void acknowledge(const SpooledRecord& last, size_t records, size_t frameBytes);

    // Records accepted and not yet acknowledged, and of those the ones not yet taken.
    size_t pendingRecords() const { return pendingRecords_.load(); }
    size_t unreadRecords() const { return unreadRecords_.load(); }
    size_t unreadPayloadBytes() const { return unreadPayloadBytes_.load(); }
    size_t recoveredRecords() const { return recoveredRecords_; }

    // Work for the committer thread besides the spool's, run on each of its
    // passes (the sequence counter's reservations); wake() asks for a pass.
    void setHousekeeping(std::function<void()> task);
    void wakeCommitter();

    // Final sync and cursor; stops the committer. Idempotent.
    void close();

private:
    Spool(std::string dir, SpoolLimits limits);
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

    // Append side (taken after mu_ when both are held); appendLock_ guards
    // active_, prepared_, closed_ and the used_ of the active
    // segment, and is never held across a system call.
    SpinLock appendLock_;
    std::shared_ptr<SpoolSegment> active_;                // null until the first append
    std::deque<std::shared_ptr<SpoolSegment>> prepared_;  // made ahead by the committer
    bool closed_ = false;

    std::atomic<size_t> pendingFrameBytes_{0};
    std::atomic<size_t> pendingRecords_{0};
    std::atomic<size_t> unreadRecords_{0};
    std::atomic<size_t> unreadPayloadBytes_{0};
    std::atomic<bool> dirty_{false};  // appends since the last sync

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

// Accepted records on disk until the server acknowledges them.
//
// The spool is a series of append-only segment files "spool-<16 hex>.seg"
// holding framed records (spool_frame.h) and a cursor file "spool.cursor"
// naming the first unacknowledged byte. Appends are written at once and
// fsynced by a group-commit thread within the commit window; acknowledging
// moves the cursor durably and deletes segments that hold nothing pending.
// Every pending record is also kept in memory, so sending never reads back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "time_scale.h"
#include "unique_fd.h"

namespace lxfb {

struct SpoolLimits {
    size_t capBytes = 64u << 20;       // unacknowledged frame bytes
    size_t segmentBytes = 4u << 20;    // a segment is closed once it reaches this
    size_t maxPayload = 16u << 20;     // the per-record limit
    Millis commitWindow{100};
};

struct SpooledRecord {
    std::shared_ptr<const std::string> payload;  // a serialized lxfb.upload.Record
    uint64_t segment = 0;
    uint64_t endOffset = 0;   // just past the frame in its segment
    size_t frameBytes = 0;
    bool recovered = false;   // read back from disk at open
    Clock::time_point acceptedAt;
};

struct SpoolSummary {
    size_t records = 0;
    size_t payloadBytes = 0;
    bool frontRecovered = false;
    Clock::time_point frontAcceptedAt;
};

class Spool {
public:
    // Recovers what an earlier run left and starts the group-commit thread.
    static int open(const std::string& dir, const SpoolLimits& limits, std::unique_ptr<Spool>* out);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // kOk, kErrSpoolFull or kErrDiskWrite.
    int append(std::string payload);
    SpoolSummary summary() const;
    // The oldest pending records: up to maxRecords, stopping once maxBytes of
    // payload are reached (always at least one when any is pending).
    std::vector<SpooledRecord> front(size_t maxRecords, size_t maxBytes) const;
    // The `count` oldest records left the spool (delivered or dropped).
    void acknowledge(size_t count);
    // Final fsync; stops the commit thread. Idempotent.
    void close();

    size_t recoveredRecords() const { return recoveredRecords_; }

private:
    struct Segment {
        uint64_t number = 0;
        UniqueFd fd;
        uint64_t size = 0;
    };

    Spool(std::string dir, SpoolLimits limits);
    int recover();
    // Numbers the live segments (ascending) 1, 2, ... and moves the cursor along.
    int renumberSegments(std::vector<uint64_t>* live, uint64_t* cursorSegment, uint64_t* cursorOffset);
    int recoverSegment(uint64_t number, uint64_t skipBelow);
    int openNewSegment();                       // mu_ held
    void deleteSegmentsBefore(uint64_t number); // mu_ held
    bool writeCursor(uint64_t segment, uint64_t offset);
    void commitLoop();

    const std::string dir_;
    const SpoolLimits limits_;
    size_t recoveredRecords_ = 0;  // written during open only
    uint64_t cursorSegment_ = 0;   // written during open only

    mutable std::mutex mu_;
    std::condition_variable commitCv_;
    std::deque<SpooledRecord> pending_;         // guarded by mu_, oldest first
    size_t pendingFrameBytes_ = 0;              // guarded by mu_
    size_t pendingPayloadBytes_ = 0;            // guarded by mu_
    std::shared_ptr<Segment> active_;           // guarded by mu_
    std::vector<uint64_t> closedSegments_;      // guarded by mu_, ascending
    bool rotateBeforeNextAppend_ = false;       // guarded by mu_
    bool dirty_ = false;                        // guarded by mu_
    Clock::time_point dirtySince_;              // guarded by mu_
    bool closing_ = false;                      // guarded by mu_
    std::thread committer_;
};

}  // namespace lxfb

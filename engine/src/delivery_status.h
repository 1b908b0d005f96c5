// How far delivery has come, for the engine's host: a small text file
// "delivery-status" in the working folder, replaced atomically by the upload
// thread whenever its figures change (at most every 50 ms, and once more
// when it stops). A host that sent records reads it to tell the user which
// of them the server has acknowledged and, while some wait, why.
//
// The figures count the records of the current stream (this start of the
// service) in the order of the spool, which is the order they are taken and
// acknowledged in: after `accepted` records were taken, the first
// `delivered + refused` of them have left. Records an earlier run left in
// the spool are counted apart, in `earlier-pending`. The format is in
// engine/README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace lxfb {

constexpr char kDeliveryStatusName[] = "delivery-status";

// Ordinals (1 = the stream's first record) of records the server refused for good.
struct RefusedRange {
    uint64_t first = 0;
    uint64_t last = 0;
    long httpStatus = 0;
};

struct DeliveryFigures {
    uint64_t stream = 0;
    uint64_t accepted = 0;   // records of the stream taken from the spool
    uint64_t delivered = 0;  // acknowledged by the server (stored or already held)
    uint64_t refused = 0;    // refused for good and dropped
    uint64_t earlierPending = 0;
    std::string lastError;  // why the last attempt failed; empty once one succeeded
    uint64_t lastErrorUnixMs = 0;
    std::deque<RefusedRange> refusedRanges;  // the latest kKeptRefusedRanges, oldest first
    bool running = true;
};

constexpr size_t kKeptRefusedRanges = 8;

std::string formatDeliveryStatus(const DeliveryFigures& figures, uint64_t updatedUnixMs);

// Upload thread only.
class DeliveryStatus {
public:
    using Clock = std::chrono::steady_clock;

    DeliveryStatus(std::string dir, uint64_t stream);
    DeliveryFigures& figures() { return figures_; }
    // The figures changed.
    void touch() { dirty_ = true; }
    void recordsLeft(uint64_t count, bool delivered, long httpStatus);
    void attemptFailed(const std::string& why);
    // Writes when something changed and the last write is old enough (or
    // `now` is forced); otherwise says by when it wants to be called again.
    void publish(Clock::time_point now, bool force, Clock::time_point* callAgainBy);

private:
    const std::string dir_;
    DeliveryFigures figures_;
    bool dirty_ = true;
    Clock::time_point lastWrite_{};
};

}  // namespace lxfb

#include "record_fates.h"

#include <algorithm>

namespace obrix_host {
namespace {

uint64_t Delta(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

// Records of the stream's ordinals (from, to] the server refused.
uint64_t RefusedWithin(const EngineDelivery& status, uint64_t from, uint64_t to) {
    uint64_t refused = 0;
    for (const EngineDelivery::Refused& range : status.refused_ranges) {
        const uint64_t first = std::max(range.first, from + 1);
        const uint64_t last = std::min(range.last, to);
        if (first <= last) refused += last - first + 1;
    }
    return refused;
}

}  // namespace

const char* FateKey(RecordFate fate) {
    switch (fate) {
    case RecordFate::kDelivered:
        return "delivered";
    case RecordFate::kWaitingInSpool:
        return "waiting_in_spool";
    case RecordFate::kInRetryQueue:
        return "in_retry_queue";
    case RecordFate::kDeadLettered:
        return "dead_lettered";
    case RecordFate::kRefused:
        return "refused";
    case RecordFate::kRefusedByServer:
        return "refused_by_server";
    case RecordFate::kUnknown:
        return "unknown";
    case RecordFate::kDisabled:
        return "not_sent_feedback_disabled";
    }
    return "unknown";
}

bool NotYetDelivered(RecordFate fate) {
    return fate == RecordFate::kWaitingInSpool || fate == RecordFate::kInRetryQueue ||
           fate == RecordFate::kUnknown;
}

bool RecordFates::any_not_yet_delivered() const {
    return count(RecordFate::kWaitingInSpool) + count(RecordFate::kInRetryQueue) +
               count(RecordFate::kUnknown) >
           0;
}

bool RecordFates::any_refused() const {
    return count(RecordFate::kRefused) + count(RecordFate::kRefusedByServer) +
               count(RecordFate::kDeadLettered) + count(RecordFate::kDisabled) >
           0;
}

RecordFates ClassifyRecords(const SendObservation& seen) {
    const uint64_t total = seen.returned_zero.size();
    uint64_t zeros = 0;
    for (const bool zero : seen.returned_zero) zeros += zero;
    const uint64_t others = total - zeros;

    // The plug-in's account: which records it handed to the engine at once,
    // which it queued (refused by the engine, or held before the engine's
    // context existed), and what the monitor did with queued ones since.
    uint64_t handed = zeros;
    uint64_t disabled = 0;
    uint64_t queued = 0;
    uint64_t dead = 0;
    uint64_t still_queued = 0;
    if (seen.log_followed) {
        handed = std::min(zeros, Delta(seen.log_now.host_handed, seen.log_before.host_handed));
        disabled = std::min(zeros - handed,
                            Delta(seen.log_now.host_disabled, seen.log_before.host_disabled));
        queued = Delta(seen.log_now.host_queued, seen.log_before.host_queued);
    }
    // Returned 0 without reaching the engine: held in the queue until the
    // engine's context exists.
    const uint64_t held = zeros - handed - disabled;
    queued = std::min(std::max(queued, held), held + others);
    if (seen.log_followed) {
        dead = std::min(queued, Delta(seen.log_now.monitor_dead, seen.log_before.monitor_dead));
        still_queued = std::min(queued - dead, seen.log_now.queued);
    }
    // The monitor retries the oldest first; of the rest, some stay queued and
    // some became dead letters.
    const uint64_t handed_later = queued - dead - still_queued;

    RecordFates result;
    const EngineDelivery& now = seen.engine_now;
    const EngineDelivery& before = seen.engine_before;
    const uint64_t in_engine = handed + handed_later;
    uint64_t delivered = 0;
    uint64_t refused = 0;
    result.engine_followed = now.found;
    if (now.found) {
        const uint64_t start = before.found && before.stream == now.stream ? before.accepted : 0;
        const uint64_t taken = Delta(now.accepted, start);
        const uint64_t left = std::max(now.delivered + now.refused, start);
        // Not yet taken by the upload thread, or taken and not yet answered.
        const uint64_t waiting =
            std::min(in_engine, Delta(now.accepted, left) + Delta(in_engine, taken));
        refused = std::min(in_engine - waiting, RefusedWithin(now, start, now.accepted));
        delivered = in_engine - waiting - refused;
    }
    // The engine's order: the records handed at once, then those the monitor handed.
    const auto engine_fate = [&](uint64_t position) {
        if (!now.found) return RecordFate::kUnknown;
        if (position < delivered) return RecordFate::kDelivered;
        if (position < delivered + refused) return RecordFate::kRefusedByServer;
        return RecordFate::kWaitingInSpool;
    };

    uint64_t zero_rank = 0;
    uint64_t other_rank = 0;
    uint64_t queue_rank = 0;
    for (uint64_t i = 0; i < total; ++i) {
        bool in_queue = false;
        RecordFate fate = RecordFate::kRefused;
        if (seen.returned_zero[i]) {
            if (zero_rank < handed) fate = engine_fate(zero_rank);
            else if (zero_rank < handed + held) in_queue = true;
            else fate = RecordFate::kDisabled;
            ++zero_rank;
        } else {
            in_queue = other_rank < queued - held;
            ++other_rank;
        }
        if (in_queue) {
            if (queue_rank < handed_later) fate = engine_fate(handed + queue_rank);
            else if (queue_rank < handed_later + still_queued) fate = RecordFate::kInRetryQueue;
            else fate = RecordFate::kDeadLettered;
            ++queue_rank;
        }
        ++result.counts[static_cast<int>(fate)];
        if (!result.runs.empty() && result.runs.back().fate == fate) {
            result.runs.back().last = i + 1;
        } else {
            result.runs.push_back({i + 1, i + 1, fate});
        }
    }
    return result;
}

}  // namespace obrix_host

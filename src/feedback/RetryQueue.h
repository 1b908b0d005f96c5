// The retry queue: records the engine refused, and records that arrived
// before the engine context existed, waiting for the monitor thread.
//
// Bound: at most kRetryQueueMaxRecords records and kRetryQueueMaxBytes bytes
// of serialized records. A record that does not fit pushes out the oldest
// ones; a record larger than the byte bound on its own is refused and the
// queue left as it is. Every record lost that way is counted in
// g_FBEDroppedCount and logged.
//
// Failing and working: a refused record that has to be queued tells the
// host once that feedback is failing (1212), unless the refusal is the
// record's own doing: its attached file is gone, or (for a record refused
// before) the engine has accepted other records since its last refusal.
// Such a refusal is a strike instead; at kPoisonStrikes strikes the record
// leaves the queue for the dead-letter file (DeadLetters.h).
//
// Across shut-down and restart: RetryFile.h.
#ifndef LX_FEEDBACK_RETRY_QUEUE_H
#define LX_FEEDBACK_RETRY_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Locks.h"
#include "ObrixFBEMsg.pb.h"
#include "StripedCounter.h"
#include "Queue.h"

namespace lum {
namespace obrix {

// One record in the queue, with what the plug-in has learned about it.
// Owned by the queue while queued, then by whoever popped it.
struct QueuedRecord {
    FbFeedBack record;
    bool refusedBefore = false;  // false: held before the engine context existed
    unsigned strikes = 0;        // refusals that were the record's own doing
    uint64_t acceptedMark = 0;   // g_acceptedSends at its last refusal
    bool fromSavedFile = false;  // restored from the retry file, which stays until it leaves
};

constexpr uint64_t kFBECountCeiling = 20049;
constexpr size_t kRetryQueueMaxRecords = 20049;
constexpr size_t kRetryQueueMaxBytes = 64u * 1024 * 1024;
constexpr unsigned kPoisonStrikes = 3;

using FeedbackQueue = Queue<QueuedRecord*, Mutex>;

// Defined in PluginState.cpp, which fixes the order of the static state.
extern FeedbackQueue g_FBEErrorQueue;
// Queued records for the log: +1 per queued record up to kFBECountCeiling,
// -1 per popped one down to 0. Guarded by g_FBEQueueMutex, which is never
// held together with the queue's own lock.
extern uint64_t g_FBECount;
extern Mutex g_FBEQueueMutex;
// True while the host is taken to know that feedback is failing.
extern std::atomic<bool> g_bFBEServerError;
// Records lost to the bound since load.
extern std::atomic<uint64_t> g_FBEDroppedCount;
// Records the engine accepted since load, from any thread (a striped
// counter: every accepted send adds to it).
extern StripedCounter g_acceptedSends;

// The engine refused `record` on its first attempt: queues a copy for retry,
// raising 1212 as described above. Always 0.
int addFeedbackDataToQueue(const FbFeedBack& record);

// Queues a copy of `record` without an attempt and without 1212: the engine
// context does not exist yet.
void holdRecord(const FbFeedBack& record);

// The engine refused `entry` again (or, for a held record, for the first
// time): counts the strike, moves it to the dead letters at the last strike
// or queues it again. Takes ownership of `entry`.
void requeueRefused(QueuedRecord* entry);

// `entry` leaves the queue for good (sent, dropped or dead-lettered); frees it.
void retireRecord(QueuedRecord* entry);

// The engine accepted a record.
void noteAcceptedSend();

// Lowers g_FBECount by one for a popped record, not below 0.
void countPoppedRecord();
// Raises g_FBECount by `added`, not beyond kFBECountCeiling.
void raiseQueuedCount(uint64_t added);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_RETRY_QUEUE_H

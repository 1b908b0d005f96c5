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
// record's own doing, one that no later attempt can change: its attached
// file is missing or unreadable, or the engine calls the record itself
// invalid (isInvalidRecordStatus). Such a refusal is a strike instead; at
// kPoisonStrikes strikes the record leaves the queue for the dead-letter
// file (DeadLetters.h). A refusal for room (-14), for a stopped service or
// for any other passing state is never a strike, however many records the
// engine takes meanwhile: a slowly draining spool refuses healthy records
// between accepting others.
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

// Engine statuses that say the record itself cannot be taken, on any
// attempt: a value or the whole record over its limit (-9, -10), the
// attached file unreadable (-11).
bool isInvalidRecordStatus(int status);

// The engine refused `record` on its first attempt with `status`: queues a
// copy for retry, raising 1212 as described above. Always 0.
int addFeedbackDataToQueue(const FbFeedBack& record, int status = 0);

// Queues a copy of `record` without an attempt and without 1212: the engine
// context does not exist yet.
void holdRecord(const FbFeedBack& record);

// The engine refused `entry` again (or, for a held record, for the first
// time): counts the strike, moves it to the dead letters at the last strike
// or queues it again. Takes ownership of `entry`.
void requeueRefused(QueuedRecord* entry, int status);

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

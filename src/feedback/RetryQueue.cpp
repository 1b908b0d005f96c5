#include "RetryQueue.h"

#include <unistd.h>

#include <algorithm>

#include "DeadLetters.h"
#include "LxLogging.h"
#include "LxPlugin.h"
#include "Notify.h"
#include "RetryFile.h"

namespace lum {
namespace obrix {

// g_FBEErrorQueue and g_FBEQueueMutex are defined in PluginState.cpp, which
// fixes the order of the statically constructed state.
uint64_t g_FBECount = 0;
std::atomic<bool> g_bFBEServerError{true};
std::atomic<uint64_t> g_FBEDroppedCount{0};
StripedCounter g_acceptedSends;

namespace {

const char kFn[] = "addFeedbackDataToQueue";

// A record whose attached file is gone, or that this process cannot read,
// cannot be sent by any engine.
bool attachedFileUnusable(const FbFeedBack& record) {
    return record.has_file_path() && !record.file_path().empty() &&
           access(record.file_path().c_str(), R_OK) != 0;
}

bool recordsOwnFault(const FbFeedBack& record, int status) {
    return isInvalidRecordStatus(status) || attachedFileUnusable(record);
}

constexpr int kValueTooLarge = -9;
constexpr int kRecordTooLarge = -10;
constexpr int kFileUnreadable = -11;

void countDropped(const char* why, size_t bytes) {
    const uint64_t total = ++g_FBEDroppedCount;
    if (bytes > kRetryQueueMaxBytes) {
        LXLOG(LX_LOG_ERROR, kFn,
              "%s: a record of %zu bytes exceeds the retry queue's %zu, %lu dropped so far", why,
              bytes, kRetryQueueMaxBytes, static_cast<unsigned long>(total));
    } else {
        LXLOG(LX_LOG_WARNING, kFn, "%s, %lu dropped so far", why,
              static_cast<unsigned long>(total));
    }
}

// Puts `entry` at the back of the queue within its bound; 1212 first when
// `failing` and the host does not know yet.
void enqueue(QueuedRecord* entry, bool failing) {
    if (failing && !g_bFBEServerError.exchange(true)) notifyHost(LXP_NOTIFY_FEEDBACK_FAILING);

    const size_t bytes = entry->record.ByteSizeLong();
    FeedbackQueue::Dropped dropped =
        g_FBEErrorQueue.pushBounded(entry, bytes, kRetryQueueMaxRecords, kRetryQueueMaxBytes);
    if (dropped.refused) {
        countDropped("record refused", bytes);
        retireRecord(entry);
        return;
    }
    for (QueuedRecord* old : dropped.values) {
        countDropped("retry queue full, dropped the oldest record", 0);
        retireRecord(old);
    }

    bool counted = false;
    uint64_t count = 0;
    {
        Guard<Mutex> guard(g_FBEQueueMutex);
        // Records pushed out for space (not for the record bound) have left
        // the queue as a popped one would.
        for (size_t i = dropped.forRecords; i < dropped.values.size(); ++i)
            if (g_FBECount > 0) --g_FBECount;
        if (g_FBECount < kFBECountCeiling) {
            count = ++g_FBECount;
            counted = true;
        }
    }
    // Logged after the lock is released: no lock is held across file writes.
    if (counted)
        LXLOG(LX_LOG_INFO, kFn, "save feedback data, current num %lu",
              static_cast<unsigned long>(count));
}

QueuedRecord* entryFor(const FbFeedBack& record) {
    QueuedRecord* entry = new QueuedRecord;
    entry->record = record;
    return entry;
}

}  // namespace

bool isInvalidRecordStatus(int status) {
    return status == kValueTooLarge || status == kRecordTooLarge || status == kFileUnreadable;
}

int addFeedbackDataToQueue(const FbFeedBack& record, int status) {
    QueuedRecord* entry = entryFor(record);
    entry->refusedBefore = true;
    const bool recordsFault = recordsOwnFault(record, status);
    if (recordsFault) entry->strikes = 1;
    enqueue(entry, !recordsFault);
    return 0;
}

void holdRecord(const FbFeedBack& record) {
    LXLOG(LX_LOG_INFO, "sendFeedBack", "no engine context yet, the record waits for it");
    enqueue(entryFor(record), false);
}

void requeueRefused(QueuedRecord* entry, int status) {
    const bool recordsFault = recordsOwnFault(entry->record, status);
    entry->refusedBefore = true;
    if (recordsFault && ++entry->strikes >= kPoisonStrikes) {
        if (addDeadLetter(entry->record, entry->strikes, status)) {
            retireRecord(entry);
            return;
        }
        entry->strikes = 0;  // three more strikes before the next attempt to write it
    }
    enqueue(entry, !recordsFault);
}

void retireRecord(QueuedRecord* entry) {
    if (entry->fromSavedFile) savedRecordLeft();
    delete entry;
}

void noteAcceptedSend() { g_acceptedSends.add(); }

void countPoppedRecord() {
    Guard<Mutex> guard(g_FBEQueueMutex);
    if (g_FBECount > 0) --g_FBECount;
}

void raiseQueuedCount(uint64_t added) {
    Guard<Mutex> guard(g_FBEQueueMutex);
    g_FBECount = std::min<uint64_t>(g_FBECount + added, kFBECountCeiling);
}

}  // namespace obrix
}  // namespace lum

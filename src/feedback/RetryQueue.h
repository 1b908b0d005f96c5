// The retry queue: records the engine refused, waiting for the monitor
// thread to send them again.
//
// Bound: at most kRetryQueueMaxRecords records and kRetryQueueMaxBytes bytes
// of serialized records; a record that does not fit pushes out the oldest
// ones, each drop counted in g_FBEDroppedCount and logged at level 4.
// Across shut-down: finalize writes what is still queued to
// kRetryQueueFileName in the engine's working directory, and the next
// start-up puts those records back at the front of the queue before any new
// record arrives. A crash (no finalize) still loses everything queued since
// the last start-up.
#ifndef LX_FEEDBACK_RETRY_QUEUE_H
#define LX_FEEDBACK_RETRY_QUEUE_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "Locks.h"
#include "MutexInit.h"
#include "ObrixFBEMsg.pb.h"

namespace lum {
namespace obrix {

// First in, first out, with a condition signalled on every push. Does not
// own what its elements point to.
template <typename T, typename Lock>
class Queue {
public:
    // What a bounded push pushed out, oldest first.
    struct Dropped {
        std::vector<T> values;
        size_t forRecords = 0;  // how many went because the record bound was reached
    };

    // Throws std::string when the mutex or the condition cannot be made.
    Queue() : mutex_(lock_.native()) { initConditionOrThrow(&cond_); }
    ~Queue()
    {
        pthread_cond_destroy(&cond_);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void push(const T& value, size_t bytes = 0)
    {
        {
            Guard<Lock> guard(lock_);
            append(value, bytes);
        }
        pthread_cond_signal(&cond_);
    }

    // Appends, first pushing out the oldest elements until the new one fits
    // within maxCount elements and maxBytes bytes.
    Dropped pushBounded(const T& value, size_t bytes, size_t maxCount, size_t maxBytes)
    {
        Dropped dropped;
        {
            Guard<Lock> guard(lock_);
            while (!list_.empty() && (list_.size() >= maxCount || bytes_ + bytes > maxBytes)) {
                if (list_.size() >= maxCount) ++dropped.forRecords;
                dropped.values.push_back(takeFront());
            }
            append(value, bytes);
        }
        pthread_cond_signal(&cond_);
        return dropped;
    }

    // Puts `values` in front of everything queued, keeping their order.
    void pushFront(const std::vector<std::pair<T, size_t>>& values)
    {
        {
            Guard<Lock> guard(lock_);
            for (auto it = values.rbegin(); it != values.rend(); ++it) {
                list_.emplace_front(it->first, it->second);
                bytes_ += it->second;
            }
            count_.store(list_.size());
        }
        pthread_cond_broadcast(&cond_);
    }

    // Takes the front element; waits once for a push when empty.
    bool pop(T& value)
    {
        Guard<Lock> guard(lock_);
        if (list_.empty()) pthread_cond_wait(&cond_, mutex_);
        if (list_.empty()) return false;
        value = takeFront();
        return true;
    }

    // Takes everything, oldest first, without waiting.
    std::vector<T> takeAll()
    {
        Guard<Lock> guard(lock_);
        std::vector<T> all;
        while (!list_.empty()) all.push_back(takeFront());
        return all;
    }

    // Number of elements; never waits for the lock.
    size_t size() const { return count_.load(); }
    bool empty() const { return size() == 0; }

private:
    // Callers hold lock_.
    void append(const T& value, size_t bytes)
    {
        list_.emplace_back(value, bytes);
        bytes_ += bytes;
        count_.store(list_.size());
    }
    T takeFront()
    {
        T value = list_.front().first;
        bytes_ -= list_.front().second;
        list_.pop_front();
        count_.store(list_.size());
        return value;
    }

    std::list<std::pair<T, size_t>> list_;  // element and its size; guarded by lock_
    size_t bytes_ = 0;                      // sum of the sizes; guarded by lock_
    Lock lock_;
    pthread_cond_t cond_;      // signalled after each push; waited on with mutex_
    pthread_mutex_t* mutex_;   // the mutex inside lock_
    std::atomic<size_t> count_{0};  // list_.size(), readable without the lock
};

constexpr uint64_t kFBECountCeiling = 20049;
constexpr size_t kRetryQueueMaxRecords = 20049;
constexpr size_t kRetryQueueMaxBytes = 64u * 1024 * 1024;
constexpr const char* kRetryQueueFileName = "retry-queue";

using FeedbackQueue = Queue<FbFeedBack*, Mutex>;

// Records waiting for a retry; each element is a heap copy owned by the
// queue until popped, then by whoever popped it. Defined in PluginState.cpp.
extern FeedbackQueue g_FBEErrorQueue;
// Queued records for the log: +1 per queued record up to kFBECountCeiling,
// -1 per popped one down to 0. Guarded by g_FBEQueueMutex, which is never
// held together with the queue's own lock.
extern uint64_t g_FBECount;
extern Mutex g_FBEQueueMutex;
// True while the host is taken to know that feedback is failing.
extern std::atomic<bool> g_bFBEServerError;
// Records pushed out by the bound since load.
extern std::atomic<uint64_t> g_FBEDroppedCount;

// Queues a copy of `record` for retry; 0.
int addFeedbackDataToQueue(const FbFeedBack& record);

// Lowers g_FBECount by one for a popped record, not below 0.
void countPoppedRecord();

// The retry file's bytes for `records` (serialized FbFeedBack), and back.
// decodeRetryFile fills `records` with every record before the first damage
// and answers false when there was damage.
std::string encodeRetryFile(const std::vector<std::string>& records);
bool decodeRetryFile(const std::string& bytes, std::vector<std::string>& records);

// Finalize: moves every queued record into the retry file (mode 0600).
void saveRetryQueue();
// Start-up: puts the records of the retry file in front of the queue and
// removes the file; a damaged file is set aside as "<name>.damaged".
void restoreRetryQueue();

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_RETRY_QUEUE_H

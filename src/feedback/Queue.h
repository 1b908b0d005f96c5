// Queue<T, Lock>: first in, first out, with a condition signalled on every
// push, and an optional bound on elements and bytes. Does not own what its
// elements point to.
#ifndef LX_FEEDBACK_QUEUE_H
#define LX_FEEDBACK_QUEUE_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <list>
#include <utility>
#include <vector>

#include "Locks.h"
#include "MutexInit.h"

namespace lum {
namespace obrix {

template <typename T, typename Lock>
class Queue {
public:
    // What a bounded push did besides appending, oldest first.
    struct Dropped {
        std::vector<T> values;
        size_t forRecords = 0;  // how many went because the element bound was reached
        bool refused = false;   // the value alone exceeds the byte bound: not queued
    };

    // Throws std::string when the mutex or the condition cannot be made.
    Queue() : mutex_(lock_.native()) { initConditionOrThrow(&cond_); }
    ~Queue() { pthread_cond_destroy(&cond_); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void push(const T& value, size_t bytes = 0) {
        {
            Guard<Lock> guard(lock_);
            append(value, bytes);
        }
        pthread_cond_signal(&cond_);
    }

    // Appends, first pushing out the oldest elements until the new one fits
    // within maxCount elements and maxBytes bytes. A value larger than
    // maxBytes on its own is refused and the queue left as it is.
    Dropped pushBounded(const T& value, size_t bytes, size_t maxCount, size_t maxBytes) {
        Dropped dropped;
        if (bytes > maxBytes) {
            dropped.refused = true;
            return dropped;
        }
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
    void pushFront(const std::vector<std::pair<T, size_t>>& values) {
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
    bool pop(T& value) {
        Guard<Lock> guard(lock_);
        if (list_.empty()) pthread_cond_wait(&cond_, mutex_);
        if (list_.empty()) return false;
        value = takeFront();
        return true;
    }

    // Takes everything, oldest first, with each element's size, without
    // waiting.
    std::vector<std::pair<T, size_t>> takeAllSized() {
        Guard<Lock> guard(lock_);
        std::vector<std::pair<T, size_t>> all(list_.begin(), list_.end());
        list_.clear();
        bytes_ = 0;
        count_.store(0);
        return all;
    }

    std::vector<T> takeAll() {
        std::vector<T> all;
        for (auto& entry : takeAllSized()) all.push_back(entry.first);
        return all;
    }

    // Number of elements; never waits for the lock.
    size_t size() const { return count_.load(); }
    bool empty() const { return size() == 0; }

private:
    // Callers hold lock_.
    void append(const T& value, size_t bytes) {
        list_.emplace_back(value, bytes);
        bytes_ += bytes;
        count_.store(list_.size());
    }
    T takeFront() {
        T value = list_.front().first;
        bytes_ -= list_.front().second;
        list_.pop_front();
        count_.store(list_.size());
        return value;
    }

    std::list<std::pair<T, size_t>> list_;  // element and its size; guarded by lock_
    size_t bytes_ = 0;                      // sum of the sizes; guarded by lock_
    Lock lock_;
    pthread_cond_t cond_;           // signalled after each push; waited on with mutex_
    pthread_mutex_t* mutex_;        // the mutex inside lock_
    std::atomic<size_t> count_{0};  // list_.size(), readable without the lock
};

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_QUEUE_H

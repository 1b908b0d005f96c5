// Mutex, NullMutex and Guard: the locks of the settings store, the retry
// queue and the queued-record counter. Failures throw a std::string naming
// the reason ("fail to pthread_mutex_init", "fail to get the lock").
#ifndef LX_FEEDBACK_LOCKS_H
#define LX_FEEDBACK_LOCKS_H

#include <pthread.h>

#include <string>

namespace lum {
namespace obrix {

// Non-recursive mutual exclusion over a pthread mutex with default
// attributes. Initialisation that reports EAGAIN is retried until it
// succeeds or fails otherwise.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // pthread_mutex_lock / pthread_mutex_unlock results.
    int lock() { return pthread_mutex_lock(&mutex_); }
    int unlock() { return pthread_mutex_unlock(&mutex_); }

    pthread_mutex_t* native() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

// For objects used by one thread only: locking it does nothing.
class NullMutex {
public:
    int lock() { return 0; }
    int unlock() { return 0; }
};

// Holds `Lock` for the length of a scope.
template <typename Lock>
class Guard {
public:
    explicit Guard(Lock& lock) : lock_(&lock) {
        if (lock_->lock() != 0) throw std::string("fail to get the lock");
    }
    ~Guard() { lock_->unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock* lock_;
};

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_LOCKS_H

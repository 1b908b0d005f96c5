// The initialisation of Mutex and of the queue's condition, separate so that
// tests can hand them an initialiser that fails.
#ifndef LX_FEEDBACK_MUTEX_INIT_H
#define LX_FEEDBACK_MUTEX_INIT_H

#include <pthread.h>

namespace lum {
namespace obrix {

using MutexInitFunction = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);

// Calls init(mutex, default attributes); while it answers EAGAIN, waits
// 100 microseconds and calls it again. Any other failure throws
// std::string("fail to pthread_mutex_init").
void initMutexRetrying(pthread_mutex_t* mutex, MutexInitFunction init);

using CondInitFunction = int (*)(pthread_cond_t*, const pthread_condattr_t*);

// Calls init(condition, default attributes); a failure throws
// std::string("fail to pthread_cond_init").
void initConditionOrThrow(pthread_cond_t* condition, CondInitFunction init = &pthread_cond_init);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_MUTEX_INIT_H

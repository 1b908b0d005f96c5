#include "Locks.h"

#include <unistd.h>

#include <cerrno>

#include "MutexInit.h"

namespace lum {
namespace obrix {

void initMutexRetrying(pthread_mutex_t* mutex, MutexInitFunction init) {
    // EAGAIN means the system lacks resources for the moment; it is waited
    // out, never reported.
    int result;
    while ((result = init(mutex, nullptr)) == EAGAIN) usleep(100);
    if (result != 0) throw std::string("fail to pthread_mutex_init");
}

void initConditionOrThrow(pthread_cond_t* condition, CondInitFunction init) {
    if (init(condition, nullptr) != 0) throw std::string("fail to pthread_cond_init");
}

Mutex::Mutex() { initMutexRetrying(&mutex_, &pthread_mutex_init); }

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

}  // namespace obrix
}  // namespace lum

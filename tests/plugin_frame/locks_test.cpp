#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "Locks.h"
#include "MutexInit.h"

using namespace lum::obrix;

namespace {

int g_initCalls = 0;
int g_eagainAnswers = 0;

int initFailingWithEagainFirst(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes)
{
    ++g_initCalls;
    if (g_eagainAnswers > 0) {
        --g_eagainAnswers;
        return EAGAIN;
    }
    return pthread_mutex_init(mutex, attributes);
}

int initFailingWithEinval(pthread_mutex_t*, const pthread_mutexattr_t*)
{
    ++g_initCalls;
    return EINVAL;
}

TEST(Mutex, InitialisationRetriesWhileTheSystemAnswersEagain)
{
    g_initCalls = 0;
    g_eagainAnswers = 2;
    pthread_mutex_t mutex;
    const auto start = std::chrono::steady_clock::now();
    initMutexRetrying(&mutex, &initFailingWithEagainFirst);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(g_initCalls, 3);
    EXPECT_GE(spent, std::chrono::microseconds(200)) << "100 microseconds before each retry";
    EXPECT_EQ(pthread_mutex_lock(&mutex), 0);
    EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
    pthread_mutex_destroy(&mutex);
}

TEST(Mutex, OtherInitialisationFailuresThrowAtOnce)
{
    g_initCalls = 0;
    pthread_mutex_t mutex;
    try {
        initMutexRetrying(&mutex, &initFailingWithEinval);
        FAIL() << "no exception";
    } catch (const std::string& reason) {
        EXPECT_EQ(reason, "fail to pthread_mutex_init");
    }
    EXPECT_EQ(g_initCalls, 1);
}

TEST(Guard, HoldsTheMutexForItsScope)
{
    Mutex mutex;
    auto tryLockElsewhere = [&] {
        return std::async(std::launch::async, [&] {
                   const int result = pthread_mutex_trylock(mutex.native());
                   if (result == 0)
                       pthread_mutex_unlock(mutex.native());
                   return result;
               }).get();
    };
    {
        Guard<Mutex> guard(mutex);
        EXPECT_EQ(tryLockElsewhere(), EBUSY);
    }
    EXPECT_EQ(tryLockElsewhere(), 0);
}

struct RefusingLock {
    int unlocks = 0;
    int lock() { return EDEADLK; }
    int unlock() { return ++unlocks, 0; }
};

TEST(Guard, ALockThatCannotBeTakenThrowsAndIsNotReleased)
{
    RefusingLock lock;
    try {
        Guard<RefusingLock> guard(lock);
        FAIL() << "no exception";
    } catch (const std::string& reason) {
        EXPECT_EQ(reason, "fail to get the lock");
    }
    EXPECT_EQ(lock.unlocks, 0);
}

TEST(NullMutex, TakesNoLockAtAll)
{
    NullMutex lock;
    Guard<NullMutex> outer(lock);
    Guard<NullMutex> inner(lock);  // would deadlock on a real mutex
    SUCCEED();
}

}  // namespace

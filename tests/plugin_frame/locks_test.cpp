#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "Boundary.h"
#include "FeedbackCommands.h"
#include "Locks.h"
#include "MutexInit.h"
#include "PluginState.h"
#include "TestLog.h"

using namespace lum::obrix;

namespace {

// A named array because a string literal cannot be a template argument, and boundaryHandler takes
// the command name as one.
constexpr char kGetFbeServerName[] = "getFbeServer";
int g_initCalls = 0;
// EAGAIN answers still to be given; at zero the substitute passes the call on to the real
// pthread_mutex_init.
int g_eagainAnswers = 0;

int initFailingWithEagainFirst(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    ++g_initCalls;
    if (g_eagainAnswers > 0) {
        --g_eagainAnswers;
        return EAGAIN;
    }
    return pthread_mutex_init(mutex, attributes);
}

int initFailingWithEinval(pthread_mutex_t*, const pthread_mutexattr_t*) {
    ++g_initCalls;
    return EINVAL;
}

TEST(Mutex, InitialisationRetriesWhileTheSystemAnswersEagain) {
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

TEST(Mutex, OtherInitialisationFailuresThrowAtOnce) {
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

TEST(Guard, HoldsTheMutexForItsScope) {
    Mutex mutex;
    auto tryLockElsewhere = [&] {
        return std::async(std::launch::async,
                          [&] {
                              const int result = pthread_mutex_trylock(mutex.native());
                              if (result == 0) pthread_mutex_unlock(mutex.native());
                              return result;
                          })
            .get();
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

TEST(Guard, ALockThatCannotBeTakenThrowsAndIsNotReleased) {
    RefusingLock lock;
    try {
        Guard<RefusingLock> guard(lock);
        FAIL() << "no exception";
    } catch (const std::string& reason) {
        EXPECT_EQ(reason, "fail to get the lock");
    }
    EXPECT_EQ(lock.unlocks, 0);
}

TEST(Condition, AFailedInitialisationThrows) {
    pthread_cond_t condition;
    const CondInitFunction failing = [](pthread_cond_t*, const pthread_condattr_t*) {
        return ENOMEM;
    };
    try {
        initConditionOrThrow(&condition, failing);
        FAIL() << "no exception";
    } catch (const std::string& reason) {
        EXPECT_EQ(reason, "fail to pthread_cond_init");
    }
    initConditionOrThrow(&condition);
    pthread_cond_destroy(&condition);
}

// The settings lock refused (here: a read or write request while this
// thread holds it for writing) throws, is not released by anyone who did
// not take it, and reaches the host as a failed command.
TEST(ConfigLock, ALockThatCannotBeTakenThrowsAndIsNotReleased) {
    ASSERT_EQ(pthread_rwlock_wrlock(&g_rwlock_config), 0);
    EXPECT_THROW(ConfigReadLock(), std::string);
    EXPECT_THROW(ConfigWriteLock(), std::string);
    TestLog log;
    void* out = nullptr;
    int outLen = 0;
    const LxPluginHandler handler = &boundaryHandler<&getFbeServer, kGetFbeServerName>;
    EXPECT_EQ(handler(0x20001, nullptr, 0, &out, &outLen), LXP_FAILED);
    EXPECT_NE(log.text().find("getFbeServer failed: fail to get the lock"), std::string::npos);
    // Still held by this thread alone: released once, then free for others.
    EXPECT_EQ(pthread_rwlock_unlock(&g_rwlock_config), 0);
    EXPECT_EQ(pthread_rwlock_trywrlock(&g_rwlock_config), 0);
    EXPECT_EQ(pthread_rwlock_unlock(&g_rwlock_config), 0);
}

TEST(NullMutex, TakesNoLockAtAll) {
    NullMutex lock;
    Guard<NullMutex> outer(lock);
    Guard<NullMutex> inner(lock);  // would deadlock on a real mutex
    SUCCEED();
}

}  // namespace

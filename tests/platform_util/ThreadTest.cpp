// lum::obrix::Thread: runs from construction, join, destructor, detached.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "LxUtil.h"

namespace {

using lum::obrix::Thread;
using namespace std::chrono_literals;

// A one-way gate threads wait on; waits give up after a generous time.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return open_; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

struct Job {
    Gate started;
    Gate release;
    Gate finished;
};

void* RunJob(void* raw) {
    Job* job = static_cast<Job*>(raw);
    job->started.open();
    job->release.wait();
    job->finished.open();
    return nullptr;
}

TEST(ThreadTest, RunsFromConstructionAndJoinWaitsForTheEnd) {
    Job job;
    Thread* thread = new Thread(RunJob, &job, false, 0);
    ASSERT_TRUE(job.started.wait());
    EXPECT_FALSE(job.finished.isOpen());
    job.release.open();
    thread->join();
    EXPECT_TRUE(job.finished.isOpen());
    thread->join();  // a second join returns at once
    delete thread;
}

TEST(ThreadTest, DestructorJoinsAThreadNotJoinedYet) {
    Job job;
    {
        Thread thread(RunJob, &job, false, 0);
        ASSERT_TRUE(job.started.wait());
        job.release.open();
    }
    EXPECT_TRUE(job.finished.isOpen());
}

TEST(ThreadTest, DetachedThreadOutlivesItsObject) {
    Job job;
    {
        Thread thread(RunJob, &job, true, 0);
        ASSERT_TRUE(job.started.wait());
        thread.join();  // returns at once for a detached thread
        EXPECT_FALSE(job.finished.isOpen());
    }
    job.release.open();
    EXPECT_TRUE(job.finished.wait());
}

}  // namespace

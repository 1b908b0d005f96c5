// lum::obrix::Thread over POSIX threads.
//
// `flag` true starts the thread detached: join() then returns at once and
// the destructor leaves the thread running. `priority` is accepted and
// ignored: every thread runs with the system's default scheduling.
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ExportedApi.h"

namespace lum {
namespace obrix {

namespace {

// Starts that succeed before one fails; negative: none fails (tests only).
std::atomic<int> g_startsBeforeFailure{-1};

bool StartFailsForTesting() {
    int left = g_startsBeforeFailure.load();
    while (left >= 0) {
        if (g_startsBeforeFailure.compare_exchange_weak(left, left - 1)) return left == 0;
    }
    return false;
}

// What the new thread runs; owned by that thread, so a detached thread
// outlives its Thread object safely.
struct Start {
    Thread::Function function;
    void* argument;
};

void* RunStart(void* raw) {
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    return start.function ? start.function(start.argument) : nullptr;
}

}  // namespace

struct Thread::Impl {
    pthread_t thread;
    std::mutex mutex;
    bool joinable = false;  // guarded by mutex: started attached and not yet joined
};

Thread::Thread(Function function, void* argument, bool flag, EPriority /*priority*/) {
    std::unique_ptr<Impl> impl(new Impl);
    std::unique_ptr<Start> start(new Start{function, argument});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (flag) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int error = StartFailsForTesting()
                          ? EAGAIN
                          : pthread_create(&impl->thread, &attributes, RunStart, start.get());
    pthread_attr_destroy(&attributes);
    // As the lock classes do, a constructor reports failure with a text.
    if (error != 0) throw std::string("fail to pthread_create");
    (void)start.release();  // the new thread owns it now
    impl->joinable = !flag;
    impl_ = impl.release();
}

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // A thread deleting its own object cannot wait for itself.
        if (impl_->joinable && pthread_equal(impl_->thread, pthread_self())) {
            pthread_detach(impl_->thread);
            impl_->joinable = false;
        }
    }
    join();
    delete impl_;
}

void Thread::join() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->joinable || pthread_equal(impl_->thread, pthread_self())) return;
    pthread_join(impl_->thread, nullptr);
    impl_->joinable = false;
}

}  // namespace obrix
}  // namespace lum

void LxThreadFailStartForTesting(int skipped) { lum::obrix::g_startsBeforeFailure.store(skipped); }

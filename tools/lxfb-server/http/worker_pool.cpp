/*
 * Runs posted jobs on a fixed set of threads sharing one io_context.
 */
#include "http/worker_pool.h"

namespace lxfb_server {

WorkerPool::WorkerPool(int threads, const char* name)
    : keep_running_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this, name] {
            NameThisThread(name);
            io_.run();
        });
    }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
    io_.stop();
    Join();
}

void WorkerPool::Join() {
    // Without the guard, run() returns once no work is left; after Stop it returns regardless.
    keep_running_.reset();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace lxfb_server

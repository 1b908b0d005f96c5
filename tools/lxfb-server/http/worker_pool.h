#ifndef LXFB_SERVER_WORKER_POOL_H
#define LXFB_SERVER_WORKER_POOL_H

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>
#include <vector>

#include "common/thread_name.h"

namespace lxfb_server {

// Threads running the jobs posted to executor(), each named `name`.
class WorkerPool {
public:
    WorkerPool(int threads, const char* name);
    ~WorkerPool();  // Stop()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

    // Runs what is queued (and what that queues) to the end, then ends the
    // threads.
    void Join();
    // Drops the jobs not started yet, waits for those running, ends the threads.
    void Stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
    std::vector<std::thread> threads_;
};

}  // namespace lxfb_server

#endif

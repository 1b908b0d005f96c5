#ifndef LXFB_LOAD_LOAD_WORKER_H
#define LXFB_LOAD_LOAD_WORKER_H

#include <cstdint>
#include <deque>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "load_run.h"
#include "simulated_machine.h"
#include "upload_connection.h"

namespace lxfb_load {

// One connection and the machines that send through it. New batches go out
// round-robin over the machines that have none in flight, paced to the
// connection's share of --rate; a batch to retry waits for its back-off.
class LoadWorker {
public:
    LoadWorker(const LoadOptions& options, LoadRun& run, std::vector<SimulatedMachine*> machines,
               uint64_t seed);

    void Run();
    const WorkerTotals& totals() const { return totals_; }

private:
    void Send(size_t index);

    const LoadOptions& options_;
    LoadRun& run_;
    std::vector<SimulatedMachine*> machines_;
    UploadConnection connection_;
    BatchMaker maker_;
    std::mt19937_64 random_;
    std::deque<size_t> ready_;  // machines without a batch in flight
    using Due = std::pair<Clock::time_point, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> retries_;
    WorkerTotals totals_;
};

}  // namespace lxfb_load

#endif

// lxfb-load: a fleet of simulated machines sending feedback to lxfb-server.
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "exactly_once_check.h"
#include "load_options.h"
#include "load_report.h"
#include "load_run.h"
#include "load_worker.h"
#include "tool_version.h"

namespace {

using namespace lxfb_load;

// Machines start at sequence 1 in every run, so a prefix of its own keeps a run's records apart
// from those of earlier ones.
std::string RandomPrefix() {
    std::random_device device;
    char text[32];
    std::snprintf(text, sizeof text, "lxload-%08x", device());
    return text;
}

// A line on stderr every two seconds while the workers run.
class ProgressLines {
public:
    // When quiet, no thread is started and the destructor has nothing to join.
    ProgressLines(const LoadRun& run, bool quiet) : run_(run) {
        if (!quiet) thread_ = std::thread([this] { Loop(); });
    }
    ~ProgressLines() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock so that the change cannot fall between Loop's test and its wait,
            // where the wake-up would be lost.
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t before = 0;
        // Gives false after two seconds without `done_`, which prints a line, and true as soon as
        // `done_` is set, which ends the loop. The lock is released during the wait.
        while (!cv_.wait_for(lock, std::chrono::seconds(2), [this] { return done_; })) {
            const uint64_t delivered = run_.delivered_records.load();
            const double seconds =
                std::chrono::duration<double>(Clock::now() - run_.started()).count();
            std::fprintf(stderr,
                         "lxfb-load: %6.1f s  %llu records delivered (%.0f/s now), %llu "
                         "attempts, %llu failed\n",
                         seconds, static_cast<unsigned long long>(delivered),
                         (delivered - before) / 2.0,
                         static_cast<unsigned long long>(run_.attempts.load()),
                         static_cast<unsigned long long>(run_.failed_attempts.load()));
            // The rate shown is the growth over a nominal two seconds: from 5000 to 5400 is 200/s.
            before = delivered;
        }
    }

    const LoadRun& run_;
    std::mutex mutex_;  // guards done_
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && lx_tools::IsVersionOption(argv[1])) {
        lx_tools::PrintVersion("lxfb-load");
        return 0;
    }
    LoadOptions options;
    const std::string error = ParseLoadOptions(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "lxfb-load: %s\n\n%s", error.c_str(), kLoadHelp);
        // Exit code 2 means bad usage; 1 is for a run that failed or was incomplete.
        return 2;
    }
    if (options.help) {
        std::fputs(kLoadHelp, stdout);
        return 0;
    }
    // Must be settled before the GUIDs are made, as the check and the report use the same prefix.
    if (options.guid_prefix.empty()) options.guid_prefix = RandomPrefix();
    // Has to come before the workers, whose constructors create curl handles, and before any
    // thread starts.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "lxfb-load: curl_global_init failed\n");
        return 1;
    }

    // Sized once and not resized later, because the workers keep pointers to its elements.
    std::vector<SimulatedMachine> machines(options.machines);
    for (uint64_t i = 0; i < options.machines; ++i) {
        machines[i].guid = MachineGuid(options.guid_prefix, i);
    }
    // A machine has one batch in flight, so connections beyond the number of machines would stand
    // idle: 8 connections for 3 machines become 3. The value is written back because the workers
    // divide the rate by it.
    const int connections =
        static_cast<int>(std::min<uint64_t>(options.connections, options.machines));
    options.connections = connections;
    std::vector<std::vector<SimulatedMachine*>> shares(static_cast<size_t>(connections));
    for (uint64_t i = 0; i < options.machines; ++i) {
        // Ten machines over four connections are split 3, 3, 2, 2. Each machine belongs to one
        // worker, so its state needs no lock.
        shares[i % static_cast<uint64_t>(connections)].push_back(&machines[i]);
    }

    // The run's clock starts in this constructor, after the GUIDs are made.
    LoadRun run(options);
    std::vector<std::unique_ptr<LoadWorker>> workers;
    std::random_device seeds;
    for (auto& share : shares) {
        workers.push_back(std::make_unique<LoadWorker>(options, run, std::move(share),
                                                       (uint64_t{seeds()} << 32) | seeds()));
    }
    {
        // The inner scope ends the progress thread after the workers are joined and before the
        // report is printed.
        ProgressLines progress(run, options.quiet);
        std::vector<std::thread> threads;
        for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });
        for (std::thread& thread : threads) thread.join();
    }
    WorkerTotals totals;
    for (const auto& worker : workers) totals.Merge(worker->totals());

    std::optional<CheckResult> check;
    if (!options.check_db.empty()) {
        check = CheckExactlyOnce(options.check_db, options.guid_prefix, machines);
    }
    PrintReport(options, run, totals, check);
    curl_global_cleanup();
    // One dropped or undelivered record is enough for exit code 1, even if the check passes.
    const bool complete = totals.records_undelivered == 0 && totals.records_dropped == 0;
    return complete && (!check || check->ok) ? 0 : 1;
}

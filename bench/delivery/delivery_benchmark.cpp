// The delivery road end to end, through an outage, and what a waiting record
// costs in memory; each runs once (Iterations(1)) and reports its figures as
// counters.
//
// LXFB_BENCH_E2E_RECORDS (default 50000), LXFB_BENCH_OUTAGE_SECONDS (60) and
// LXFB_BENCH_OUTAGE_RATE (1000 records/s) shorten or lengthen the runs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "delivery_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long fromEnvironment(const char* name, long fallback) {
    const char* text = std::getenv(name);
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? value : fallback;
}

// CPU time of the calling thread alone.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 50 000 records of 1 KiB, each with or without an attached file of 1 KiB,
// from this process to lxfb-server: records/s from the first send until the
// server has stored the last, and the CPU the plug-in with the engine (this
// process) and the server spent per record; of the process's, what the
// sending thread spent in its sends, and what the same thread spent waiting
// for the server's answers (the benchmark's own cost, counted in the
// process's). The rest is the engine's threads.
void BM_EndToEnd(benchmark::State& state) {
    const size_t records = static_cast<size_t>(fromEnvironment("LXFB_BENCH_E2E_RECORDS", 50000));
    const bool attachFile = state.range(0) != 0;
    for (auto _ : state) {
        lxfb_bench::DeliveryRig rig;
        const std::string record = rig.record({1024, attachFile});
        const double serverCpuBefore = lxfb_bench::childCpuSeconds(rig.server().pid());
        const double cpuBefore = lxfb_bench::processCpuSeconds();
        const Clock::time_point start = Clock::now();
        const double callerCpuBefore = threadCpuSeconds();
        size_t refused = 0;
        for (size_t i = 0; i < records; ++i) refused += rig.send(record) != 0;
        const double callerCpu = threadCpuSeconds() - callerCpuBefore;
        const double sendSeconds = secondsSince(start);
        const double waitCpuBefore = threadCpuSeconds();
        const auto storedAt = rig.waitForStoredAnswer(records, milliseconds(600000));
        const double waitCpu = threadCpuSeconds() - waitCpuBefore;
        const double cpu = lxfb_bench::processCpuSeconds() - cpuBefore;
        const double serverCpu = lxfb_bench::childCpuSeconds(rig.server().pid()) - serverCpuBefore;
        // The answers tell when; the database confirms what.
        const bool all = storedAt && rig.waitForStored(records, milliseconds(60000));
        const double seconds =
            std::chrono::duration<double>((storedAt ? *storedAt : Clock::now()) - start).count();
        state.SetIterationTime(seconds);
        state.counters["records"] = static_cast<double>(records);
        state.counters["stored_all"] = all ? 1 : 0;
        state.counters["records_per_s"] = static_cast<double>(records) / seconds;
        state.counters["send_s"] = sendSeconds;
        state.counters["refused"] = static_cast<double>(refused);
        state.counters["engine_cpu_us_per_record"] = cpu * 1e6 / static_cast<double>(records);
        state.counters["caller_cpu_us_per_record"] = callerCpu * 1e6 / static_cast<double>(records);
        state.counters["wait_cpu_us_per_record"] = waitCpu * 1e6 / static_cast<double>(records);
        state.counters["server_cpu_us_per_record"] = serverCpu * 1e6 / static_cast<double>(records);
        state.counters["records_per_request"] =
            static_cast<double>(records) /
            static_cast<double>(std::max<size_t>(1, rig.storingRequests()));
    }
}
BENCHMARK(BM_EndToEnd)
    ->ArgName("file")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Records offered at a steady rate while the server is down for the whole
// offer; then the server returns. Time from its return until every record is
// stored, records lost, and records that went through the plug-in's retry
// queue (sends that did not return 0).
void BM_Outage(benchmark::State& state) {
    const long seconds = fromEnvironment("LXFB_BENCH_OUTAGE_SECONDS", 60);
    const long rate = fromEnvironment("LXFB_BENCH_OUTAGE_RATE", 1000);
    const size_t records = static_cast<size_t>(seconds * rate);
    for (auto _ : state) {
        lxfb_bench::DeliveryRig rig;
        const std::string record = rig.record({1024, false});
        rig.server().stop();
        const Clock::time_point start = Clock::now();
        size_t queued = 0;
        for (size_t i = 0; i < records; ++i) {
            queued += rig.send(record) != 0;
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(1000000 * static_cast<long>(i + 1) / rate));
        }
        rig.server().start();
        const Clock::time_point back = Clock::now();
        const bool all = rig.waitForStored(records, milliseconds(600000));
        const double drain = secondsSince(back);
        const size_t stored = rig.server().storedRecords();
        state.SetIterationTime(drain);
        state.counters["records"] = static_cast<double>(records);
        state.counters["stored_within_s"] = all ? drain : -1;
        state.counters["lost"] = static_cast<double>(records > stored ? records - stored : 0);
        state.counters["through_retry_queue"] = static_cast<double>(queued);
    }
}
BENCHMARK(BM_Outage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Resident memory per record waiting with the server down: in the engine's
// spool (default cap), and in the plug-in's retry queue (a spool of almost
// nothing, so the engine refuses every record).
void BM_MemoryPerQueuedRecord(benchmark::State& state) {
    const bool retryQueue = state.range(0) != 0;
    constexpr size_t kRecords = 20000;
    for (auto _ : state) {
        lxfb_bench::RigOptions options;
        if (retryQueue) options.engineSettings = "spool_cap = 1\n";
        lxfb_bench::DeliveryRig rig(options);
        const std::string record = rig.record({1024, false});
        rig.server().stop();
        // One record first, so lazily made buffers are not counted.
        rig.send(record);
        const size_t before = lxfb_bench::residentBytes();
        size_t refused = 0;
        for (size_t i = 0; i < kRecords; ++i) refused += rig.send(record) != 0;
        const size_t after = lxfb_bench::residentBytes();
        state.SetIterationTime(1);
        state.counters["bytes_per_record"] =
            static_cast<double>(after > before ? after - before : 0) /
            static_cast<double>(kRecords);
        state.counters["refused"] = static_cast<double>(refused);
        rig.server().start();
    }
}
BENCHMARK(BM_MemoryPerQueuedRecord)
    ->ArgName("retry_queue")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

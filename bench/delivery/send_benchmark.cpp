// What the send command (0x20004) costs its caller, through the plug-in's
// command table with the signed engine loaded and lxfb-server taking the
// uploads: median and p99 per call and records/s, at 1 to 8 threads, with a
// 64 B or 1 KiB blob, with or without an attached file of 1 KiB, at the
// plug-in's log levels 6 and 5. The floors beside them: one write() of the
// record to a file, one memcpy of it, and reading the attached file on its
// own (open, fstat, read, close).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Percentile.h"
#include "e2e_process.h"
#include "delivery_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records per thread and configuration (LXFB_BENCH_SENDS changes it, for a
// profile of the send path, say).
const int64_t kSendsPerThread = [] {
    const char* text = std::getenv("LXFB_BENCH_SENDS");
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? static_cast<int64_t>(value) : int64_t{4000};
}();

std::unique_ptr<lxfb_bench::DeliveryRig> g_rig;  // made and dropped by thread 0
std::string g_record;

void BM_Send(benchmark::State& state) {
    const lxfb_bench::RecordShape shape{static_cast<size_t>(state.range(0)), state.range(1) != 0};
    if (state.thread_index() == 0) {
        lxfb_bench::RigOptions options;
        options.debugLevel = static_cast<int>(state.range(2));
        g_rig = std::make_unique<lxfb_bench::DeliveryRig>(options);
        g_record = g_rig->record(shape);
    }
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(kSendsPerThread));
    int64_t refused = 0;
    const Clock::time_point began = Clock::now();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const int rc = g_rig->send(g_record);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        refused += rc != 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    using benchmark::Counter;
    state.counters["median_us"] = Counter(lxtest::percentile(&samples, 0.5), Counter::kAvgThreads);
    state.counters["p99_us"] = Counter(lxtest::percentile(&samples, 0.99), Counter::kAvgThreads);
    state.counters["records_per_s"] = Counter(static_cast<double>(state.iterations()) / seconds);
    state.counters["refused"] = Counter(static_cast<double>(refused));
    if (state.thread_index() == 0) {
        g_rig.reset();
        g_record.clear();
    }
}

void sendArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"blob", "file", "level"});
    for (int level : {6, 5})
        for (int file : {0, 1})
            for (int blob : {64, 1024}) b->Args({blob, file, level});
}
BENCHMARK(BM_Send)
    ->Apply(sendArguments)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Iterations(kSendsPerThread)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Floor: one write() of a record's bytes to a file.
void BM_FloorWrite(benchmark::State& state) {
    char name[] = "/tmp/lxfb-bench-write-XXXXXX";
    const lx::UniqueFd file(mkstemp(name));
    const int fd = file.get();
    if (fd < 0) {
        state.SkipWithError("mkstemp failed");
        return;
    }
    unlink(name);
    const std::string bytes(static_cast<size_t>(state.range(0)), 'w');
    int64_t written = 0;
    for (auto _ : state) {
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("write failed");
            break;
        }
        if (++written % 65536 == 0) {
            state.PauseTiming();
            (void)!ftruncate(fd, 0);
            lseek(fd, 0, SEEK_SET);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FloorWrite)
    ->ArgName("bytes")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMicrosecond);

// Floor of the attached file: what reading a 1 KiB file costs on its own
// (open, fstat, read, close), at the thread counts of BM_Send. A send with a
// file should cost the send without one plus about this.
void BM_FloorAttachedFileRead(benchmark::State& state) {
    static std::string path;
    if (state.thread_index() == 0) {
        char name[] = "/tmp/lxfb-bench-attach-XXXXXX";
        const lx::UniqueFd file(mkstemp(name));
        const std::string bytes(static_cast<size_t>(state.range(0)), 'a');
        if (!file ||
            write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("cannot write the file");
        path = name;
    }
    std::string into(static_cast<size_t>(state.range(0)) + 1, '\0');
    std::vector<double> samples;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        {
            const lx::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat st {};
            if (!fd || fstat(fd.get(), &st) != 0 ||
                read(fd.get(), &into[0], into.size()) != st.st_size) {
                state.SkipWithError("cannot read the file");
                break;
            }
            benchmark::DoNotOptimize(into.data());
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Per call, as BM_Send counts it, so that the two compare at any thread count.
    using benchmark::Counter;
    state.counters["median_us"] = Counter(lxtest::percentile(&samples, 0.5), Counter::kAvgThreads);
    if (state.thread_index() == 0) unlink(path.c_str());
}
BENCHMARK(BM_FloorAttachedFileRead)
    ->ArgName("bytes")
    ->Arg(1024)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Floor: one memcpy of a record's bytes.
void BM_FloorMemcpy(benchmark::State& state) {
    const std::string from(static_cast<size_t>(state.range(0)), 'm');
    std::string to(from.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&to[0], from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorMemcpy)
    ->ArgName("bytes")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The spool taking a burst: 200 000 records of 1 KiB appended by 1 to 8
// threads while a reader takes and acknowledges them, as the uploader does,
// below the spool's cap. Per append: median, p99.9 and the longest; the
// intake in MB/s until the last record is on disk (Spool::sync; with an
// earlier build's spool, which has none, until its close); how long the
// close then takes (deleting the acknowledged segments' files); and the
// process's CPU time per record, the close included. Beside it, the floor: the same bytes
// written sequentially with write() in 1 MiB pieces and one fdatasync().
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Percentile.h"
#include "TempDir.h"
#include "spool.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kBurst = 200000;
constexpr size_t kPayload = 1024;
constexpr size_t kFrame = 1036;  // what either frame format stores for it, near enough

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Waits for the records appended so far to be on disk, where the spool can
// tell (Spool::sync); an earlier build's spool is timed until its close.
template <typename S>
auto syncIfAble(S& spool, int) -> decltype(spool.sync(), bool()) {
    spool.sync();
    return true;
}
template <typename S>
bool syncIfAble(S&, long) {
    return false;
}

void BM_SpoolBurst(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<double> all;
    double intakeSeconds = 0;
    double appendSeconds = 0;  // until the last append returned
    double closeSeconds = 0;   // the close after it: deleting what was acknowledged
    double cpu = 0;
    for (auto _ : state) {
        lxtest::TempDir dir("lxfb-bench-spool");
        lxfb::SpoolLimits limits;
        limits.capBytes = size_t{1} << 30;
        std::unique_ptr<lxfb::Spool> spool;
        if (lxfb::Spool::open(dir.path(), limits, &spool) != lxfb::kOk) {
            state.SkipWithError("cannot open the spool");
            return;
        }
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            std::deque<lxfb::SpooledRecord> taken;
            while (!stop.load()) {
                if (spool->takeNew(&taken) == 0) {
                    std::this_thread::yield();
                    continue;
                }
                size_t frames = 0;
                for (const auto& record : taken) frames += record.frameBytes;
                spool->acknowledge(taken.back(), taken.size(), frames);
                taken.clear();
            }
        });
        const std::string payload(kPayload, 'p');
        std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
        std::atomic<int> ready{0};
        const double cpuBefore = cpuSeconds();
        const Clock::time_point began = Clock::now();
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&, t] {
                auto& mine = samples[static_cast<size_t>(t)];
                mine.reserve(static_cast<size_t>(kBurst / threads));
                ++ready;
                while (ready.load() < threads) std::this_thread::yield();
                for (int64_t i = 0; i < kBurst / threads; ++i) {
                    const Clock::time_point start = Clock::now();
                    if (spool->append(payload) != lxfb::kOk) std::abort();
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
        for (auto& writer : writers) writer.join();
        appendSeconds += std::chrono::duration<double>(Clock::now() - began).count();
        const bool synced = syncIfAble(*spool, 0);  // the last records on disk
        double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        stop.store(true);
        reader.join();
        const Clock::time_point closing = Clock::now();
        spool->close();
        closeSeconds += std::chrono::duration<double>(Clock::now() - closing).count();
        if (!synced) seconds = std::chrono::duration<double>(Clock::now() - began).count();
        cpu += cpuSeconds() - cpuBefore;
        intakeSeconds += seconds;
        state.SetIterationTime(seconds);
        for (auto& mine : samples) all.insert(all.end(), mine.begin(), mine.end());
    }
    using benchmark::Counter;
    const double records = static_cast<double>(kBurst) * static_cast<double>(state.iterations());
    state.counters["median_us"] = lxtest::percentile(&all, 0.5);
    state.counters["p999_us"] = lxtest::percentile(&all, 0.999);
    state.counters["max_us"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    state.counters["MB_per_s"] = records * kFrame / intakeSeconds / 1e6;
    state.counters["cpu_us_per_record"] = cpu / records * 1e6;
    state.counters["appends_ms"] = appendSeconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["close_ms"] = closeSeconds / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_SpoolBurst)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Floor of the latencies: the same burst as plain 1 KiB memcpy()s into
// memory, timed one by one the same way. Its longest ones are the machine's
// (preemption, interrupts), not the spool's.
void BM_FloorMemcpyBurst(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
        std::vector<std::string> arenas(static_cast<size_t>(threads),
                                        std::string(kBurst / threads * kFrame, '\0'));
        const std::string payload(kPayload, 'p');
        std::atomic<int> ready{0};
        const Clock::time_point began = Clock::now();
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&, t] {
                auto& mine = samples[static_cast<size_t>(t)];
                char* arena = arenas[static_cast<size_t>(t)].data();
                mine.reserve(static_cast<size_t>(kBurst / threads));
                ++ready;
                while (ready.load() < threads) std::this_thread::yield();
                for (int64_t i = 0; i < kBurst / threads; ++i) {
                    const Clock::time_point start = Clock::now();
                    std::memcpy(arena + static_cast<size_t>(i) * kFrame, payload.data(), kPayload);
                    benchmark::ClobberMemory();
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
        for (auto& writer : writers) writer.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        for (auto& mine : samples) all.insert(all.end(), mine.begin(), mine.end());
    }
    state.counters["median_us"] = lxtest::percentile(&all, 0.5);
    state.counters["p999_us"] = lxtest::percentile(&all, 0.999);
    state.counters["max_us"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
}
BENCHMARK(BM_FloorMemcpyBurst)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Floor: the burst's bytes written in order with write() and made durable with one fdatasync().
void BM_FloorSequentialWriteFdatasync(benchmark::State& state) {
    const std::string chunk(1u << 20, 'p');
    const size_t total = static_cast<size_t>(kBurst) * kFrame;
    double seconds = 0;
    for (auto _ : state) {
        lxtest::TempDir dir("lxfb-bench-floor");
        const std::string path = dir.path() + "/floor";
        const Clock::time_point began = Clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t done = 0; done < total;) {
            const size_t n = std::min(chunk.size(), total - done);
            if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) std::abort();
            done += n;
        }
        ::fdatasync(fd);
        ::close(fd);
        const double s = std::chrono::duration<double>(Clock::now() - began).count();
        seconds += s;
        state.SetIterationTime(s);
    }
    state.counters["MB_per_s"] =
        static_cast<double>(total) * static_cast<double>(state.iterations()) / seconds / 1e6;
}
BENCHMARK(BM_FloorSequentialWriteFdatasync)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

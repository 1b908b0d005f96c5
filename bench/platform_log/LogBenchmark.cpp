// What a level-6 line of the plug-in ("sendFeedBack send feedback OK")
// costs the thread that logs it, from 1 and 8 threads at once, beside the
// floors: one bare write(2) of the same line to a file opened with O_APPEND,
// and a bare copy of it into a ring-sized buffer of the thread's own (what
// queueing a formatted line cannot go below).
//
// BM_LogLine logs without pause, so the callers run at the sustained pace
// of the log's writer thread (they wait when the ring is full).
// BM_LogLineIntoRing logs bursts that fit the ring and lets the writer
// drain between them, untimed: the caller's own cost in the common case.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "LxLog.h"
#include "LxLogTesting.h"
#include "TempDir.h"

namespace {

// One temporary folder for the run, removed at exit.
lxtest::TempDir& folder() {
    static lxtest::TempDir instance("lxfb-bench-log");
    return instance;
}

// The log every thread of a run shares, as the plug-in's threads share
// g_debugLogContext.
void* g_log = nullptr;

void BM_LogLine(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_log = LxccCreateDbgLog("LxFeedBack", (folder().path() + "/LxFeedBack.log").c_str(), 6);
    for (auto _ : state) {
        if (LxccIsEnableLog(g_log, 6))
            LxccWriteDbgLog(g_log, 6, "%s send feedback OK", "sendFeedBack");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        LxccReleaseDbgLog(g_log);  // writes what is still queued
        g_log = nullptr;
    }
}

// Bursts of this many lines per thread stay well within the 256 KiB ring.
constexpr int kBurstLines = 200;

void BM_LogLineIntoRing(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_log = LxccCreateDbgLog("LxFeedBack", (folder().path() + "/LxFeedBack.log").c_str(), 6);
    int inBurst = 0;
    for (auto _ : state) {
        if (LxccIsEnableLog(g_log, 6))
            LxccWriteDbgLog(g_log, 6, "%s send feedback OK", "sendFeedBack");
        if (++inBurst == kBurstLines) {
            state.PauseTiming();
            LxccFlushDbgLogForTesting();
            inBurst = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        LxccReleaseDbgLog(g_log);
        g_log = nullptr;
    }
}

int g_floorFd = -1;
// A line as the log writes it.
const std::string kLine =
    "2026-12-22T15:39:02.123Z [12345:12346] INFO LxFeedBack: sendFeedBack send feedback OK\n";

void BM_WriteFloor(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_floorFd = open((folder().path() + "/floor.log").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0600);
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(g_floorFd, kLine.data(), kLine.size()));
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        close(g_floorFd);
        g_floorFd = -1;
    }
}

void BM_CopyFloor(benchmark::State& state) {
    constexpr size_t kBufferBytes = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    size_t at = 0;
    for (auto _ : state) {
        if (at + kLine.size() > kBufferBytes) at = 0;
        memcpy(buffer.get() + at, kLine.data(), kLine.size());
        benchmark::DoNotOptimize(buffer.get() + at);
        benchmark::ClobberMemory();
        at += kLine.size();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CopyFloor)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_WriteFloor)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LogLineIntoRing)->Threads(1)->Threads(8);

BENCHMARK_MAIN();

// How long finalize takes right after initialize and with 100 records
// queued for retry (the engine refusing sends, the monitor in its back-off),
// against the recording engine, next to the floors of what it must do at
// the least: start and join a thread, and write the retry file durably.
// The goal is under 100 ms each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "DurableFile.h"
#include "Lifecycle.h"
#include "ObrixFBEMsg.pb.h"
#include "RecordingJournal.h"
#include "RetryFile.h"
#include "RetryQueue.h"
#include "ServiceThreads.h"
#include "TestProductRoot.h"

using namespace lum::obrix;
using namespace lxfbtest;
using Clock = std::chrono::steady_clock;

namespace {

// A product root with the recording engine and settings, made once.
TestProductRoot& productRoot() {
    static TestProductRoot* root = [] {
        auto* made = new TestProductRoot;
        writeFile(made->root() + "/client.pem", "PEM");
        made->writeFeedbackConf(PlistDict()
                                    .set("fbe_server_host", "feedback.example")
                                    .set("fbe_port", 443)
                                    .set("fbe_cert", made->root() + "/client.pem"),
                                6);
        made->writeUncheckedServiceConf();
        made->installEngine(recordingEnginePath());
        return made;
    }();
    return *root;
}

std::string retryFile() { return productRoot().engineDir() + "/workdir/retry-queue"; }

// Initializes and waits until the worker has made the engine context.
bool initializeAndWaitForTheService() {
    if (pluginInitialize() != 0) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!engineContextReady() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return engineContextReady();
}

FbFeedBack recordNumbered(int n) {
    FbFeedBack record;
    record.set_module_name("bench.finalize");
    record.set_module_id(std::to_string(n));
    record.set_blob_data(std::string(200, 'b'));
    return record;
}

void timeFinalize(benchmark::State& state) {
    const auto start = Clock::now();
    pluginFinalize();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
}

void BM_FinalizeRightAfterInitialize(benchmark::State& state) {
    productRoot().setScript(EngineScript());
    for (auto _ : state) {
        std::remove(retryFile().c_str());
        if (!initializeAndWaitForTheService()) {
            state.SkipWithError("the plug-in did not start");
            pluginFinalize();
            return;
        }
        timeFinalize(state);
    }
}
BENCHMARK(BM_FinalizeRightAfterInitialize)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FinalizeWith100RecordsQueued(benchmark::State& state) {
    for (auto _ : state) {
        std::remove(retryFile().c_str());
        productRoot().setScript(EngineScript());
        if (!initializeAndWaitForTheService()) {
            state.SkipWithError("the plug-in did not start");
            pluginFinalize();
            return;
        }
        productRoot().setScript(EngineScript().refuse("LX_FB_sendFbData"));
        for (int i = 0; i < 100; ++i) addFeedbackDataToQueue(recordNumbered(i));
        // Let the monitor take one of them and start its back-off.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        timeFinalize(state);
    }
}
BENCHMARK(BM_FinalizeWith100RecordsQueued)->UseManualTime()->Unit(benchmark::kMillisecond);

// Floor: one thread started and joined (finalize joins two).
void BM_FloorThreadStartAndJoin(benchmark::State& state) {
    for (auto _ : state) std::thread([] {}).join();
}
BENCHMARK(BM_FloorThreadStartAndJoin)->Unit(benchmark::kMillisecond);

// Floor: the 100 records written durably, as finalize must write them.
void BM_FloorDurableWriteOf100Records(benchmark::State& state) {
    std::vector<std::string> records;
    for (int i = 0; i < 100; ++i) records.push_back(recordNumbered(i).SerializeAsString());
    const std::string bytes = encodeRetryFile(records);
    const std::string path = productRoot().root() + "/floor-file";
    for (auto _ : state) {
        if (!replaceFileDurably(path, bytes.data(), bytes.size()).ok()) {
            state.SkipWithError("cannot write the file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FloorDurableWriteOf100Records)->Unit(benchmark::kMillisecond);

// Floor: a bare write() and fsync() of the same bytes.
void BM_FloorWriteAndFsync(benchmark::State& state) {
    const std::string bytes(100 * 220, 'b');
    const std::string path = productRoot().root() + "/floor-write";
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            fsync(fd) != 0) {
            state.SkipWithError("cannot write the file");
            if (fd >= 0) close(fd);
            return;
        }
        close(fd);
    }
}
BENCHMARK(BM_FloorWriteAndFsync)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

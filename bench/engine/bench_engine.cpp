// Cost of the engine's hot paths: accepting a record into the spool (with
// the group commit running) and turning pending records into an upload body.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>

#include "batch_body.h"
#include "errors.h"
#include "record_draft.h"
#include "spool.h"
#include "TempDir.h"

namespace {

lxfb::RecordDraft draftWithBlob(size_t bytes) {
    lxfb::RecordDraft draft;
    const char* values[] = {"schema", "460",  "1.2.3",  "1",  "4865",
                            "Mac OS", "13.4", "module", "1.0"};
    for (size_t i = 0; i < draft.properties.size(); ++i)
        draft.properties[i].assign(values[i], strlen(values[i]));
    const std::string blob(bytes, 'b');
    draft.blob.assign(blob.data(), blob.size());
    return draft;
}

// Building the record and appending it to the spool, as LX_FB_sendFbData
// does; acknowledged in chunks so the cap never stops the loop.
void BM_AcceptRecord(benchmark::State& state) {
    lxtest::TempDir dir("lxfb-bench");
    std::unique_ptr<lxfb::Spool> spool;
    if (lxfb::Spool::open(dir.path(), lxfb::SpoolLimits(), &spool) != lxfb::kOk) {
        state.SkipWithError("cannot open the spool");
        return;
    }
    const lxfb::RecordDraft draft = draftWithBlob(static_cast<size_t>(state.range(0)));
    uint64_t next = 1;
    const std::function<int(uint64_t*)> sequence = [&](uint64_t* n) {
        *n = next++;
        return lxfb::kOk;
    };
    size_t appended = 0;
    std::deque<lxfb::SpooledRecord> taken;
    for (auto _ : state) {
        std::string serialized;
        uint64_t assigned;
        if (lxfb::buildRecord(draft, lxfb::kMaxRecordBytes, sequence, &serialized, &assigned) !=
                lxfb::kOk ||
            spool->append(std::move(serialized)) != lxfb::kOk) {
            state.SkipWithError("append failed");
            break;
        }
        if (++appended == 1000) {
            state.PauseTiming();
            spool->takeNew(&taken);
            size_t frames = 0;
            for (const auto& record : taken) frames += record.frameBytes;
            spool->acknowledge(taken.back(), taken.size(), frames);
            taken.clear();
            appended = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AcceptRecord)->Arg(256)->Arg(4096)->Arg(65536);

// Log-like text: numbered lines, each record from another part of them, as
// a blob of real feedback might be.
std::string textBlob(size_t bytes, uint64_t seed) {
    std::string text;
    for (uint64_t line = seed * 37; text.size() < bytes; ++line)
        text += "2027-01-03 04:" + std::to_string(line % 60) + " worker " +
                std::to_string(line * 2654435761u % 100000) + " finished step " +
                std::to_string(line) + " in " + std::to_string(line * 7919 % 1000) + " ms\n";
    text.resize(bytes);
    return text;
}

// One batch of `records` 1 KiB records (a repeated byte, or log-like
// text): encoding and gzip, MB_per_s of record bytes and the compressed
// size per record.
void BM_BatchBody(benchmark::State& state) {
    const bool text = state.range(1) != 0;
    std::vector<lxfb::SpooledRecord> records(static_cast<size_t>(state.range(0)));
    std::vector<std::string> payloads(records.size());
    uint64_t next = 1;
    size_t index = 0;
    for (auto& record : records) {
        std::string serialized;
        uint64_t assigned;
        lxfb::RecordDraft draft = draftWithBlob(1024);
        if (text) {
            const std::string blob = textBlob(1024, next);
            draft.blob.assign(blob.data(), blob.size());
        }
        lxfb::buildRecord(
            draft, lxfb::kMaxRecordBytes,
            [&](uint64_t* n) {
                *n = next++;
                return lxfb::kOk;
            },
            &serialized, &assigned);
        payloads[index] = std::move(serialized);
        record.payload = payloads[index].data();
        record.payloadSize = payloads[index].size();
        ++index;
    }
    // The compressor is kept, as the upload thread keeps it.
    lxfb::GzipCompressor compressor;
    size_t recordBytes = 0;
    for (const auto& record : records) recordBytes += record.payloadSize;
    size_t compressed = 0;
    for (auto _ : state) {
        std::string body;
        compressor.compress(lxfb::encodeBatch("0f8a3c52-6d1e-4b7a-9c3f-2e5d7a9b1c4e", 1, records),
                            &body);
        compressed = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * recordBytes));
    state.counters["gzip_bytes_per_record"] =
        static_cast<double>(compressed) / static_cast<double>(records.size());
}
BENCHMARK(BM_BatchBody)->ArgNames({"records", "text"})->ArgsProduct({{10, 100}, {0, 1}});

// Floor of the batch body: copying the same record bytes once.
void BM_FloorBatchCopy(benchmark::State& state) {
    const std::string from(static_cast<size_t>(state.range(0)) * 1100, 'c');
    std::string to(from.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&to[0], from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FloorBatchCopy)->ArgName("records")->Arg(100);

}  // namespace

BENCHMARK_MAIN();

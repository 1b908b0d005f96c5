// What the server spends turning one request body into a batch: a gzip batch
// of 30 records of about 1 KiB each, as the engine sends them. Beside it in
// the same run, its floors: a bare zlib inflate of the same bytes into a
// buffer that is already there, and a memcpy of the ungzipped batch.
// DecodeIntoFreshBatch shows what reusing the worker's batch message saves.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "Gzip.h"
#include "ingest/batch_body_decoder.h"
#include "ingest/batch_decoder.h"

namespace {

using lxfb_server::BatchDecoder;
using lxfb_server::DecodeLimits;
using lxfb_server::DecodeStatus;

constexpr int kRecords = 30;
constexpr size_t kBlobBytes = 1024;
const DecodeLimits kLimits{17u << 20, (16u << 20) + 4096};

// Words, so that the blob compresses about as well as log text does.
std::string TextBlob(std::mt19937& random) {
    static const char* const kWords[] = {"scan",  "update", "engine", "quarantine", "file",
                                         "ok",    "error",  "0x1f3a", "signature",  "path",
                                         "/usr/", "lib",    "cache",  "timeout",    "retry"};
    std::string blob;
    // The loop can overshoot: from 1023 bytes, "quarantine" and a separator reach 1034. The resize
    // below trims that, so a blob has exactly kBlobBytes and its last word may be cut short.
    while (blob.size() < kBlobBytes) {
        blob += kWords[random() % (sizeof kWords / sizeof kWords[0])];
        // About one separator in seven is a newline, the rest are spaces.
        blob += random() % 7 == 0 ? '\n' : ' ';
    }
    blob.resize(kBlobBytes);
    return blob;
}

std::string SerializedBatch() {
    // A fixed seed gives the same bytes on each run, so results can be compared. The generator is
    // shared by the records below, so each blob carries on its sequence instead of repeating the
    // last blob, which gzip would shrink to almost nothing.
    std::mt19937 random(5);
    lxfb::upload::Batch batch;
    batch.set_guid("6f1c2d3e-4a5b-4c6d-8e7f-001122334455");
    batch.set_batch_id(42);
    for (int i = 0; i < kRecords; ++i) {
        lxfb::upload::Record* record = batch.add_records();
        record->set_sequence(1000 + static_cast<uint64_t>(i));
        record->set_schema_id("crash");
        record->set_prod_id("obrix");
        record->set_prod_ver("3.2.1");
        record->set_prod_lang_code("1033");
        record->set_prod_platform("mac");
        record->set_os_name("Mac OS X");
        record->set_os_ver("13.6.1");
        record->set_module_id(i % 3 == 0 ? "scanner" : "updater");
        record->set_module_ver("3.2.1.77");
        record->set_blob(TextBlob(random));
        record->set_accepted_unix_ms(1798115942123 + static_cast<uint64_t>(i));
    }
    return batch.SerializeAsString();
}

// Built on the first call and kept until exit, so the benchmarks share one input and the
// references and pointers taken from it stay valid.
const std::string& Serialized() {
    static const std::string bytes = SerializedBatch();
    return bytes;
}

// Gzips exactly the bytes of Serialized(), which is why the floors can size their output buffers
// from that string.
const std::string& Body() {
    static const std::string body = lxtest::Gzip(Serialized(), Z_DEFAULT_COMPRESSION);
    return body;
}

// Called after the timing loop, when state.iterations() is final. With 1000 iterations in 0.3 s it
// counts 30000 records, so 100000 records/s; the inverted counter holds the reciprocal, 0.00001 s,
// which the console prints with an SI prefix.
void Count(benchmark::State& state) {
    state.counters["records/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
    state.counters["ns/record"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRecords,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["wire_bytes"] = static_cast<double>(Body().size());
    // Throughput is in ungzipped bytes for all the benchmarks here, also those that read the gzip
    // body, so their figures compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Serialized().size()));
}

void DecodeBatch(benchmark::State& state) {
    BatchDecoder decoder;
    lxfb::upload::Batch batch;  // reused, as each worker thread does
    for (auto _ : state) {
        if (decoder.Decode(Body(), true, kLimits, nullptr, batch).status != DecodeStatus::kOk) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(batch.records_size());
    }
    Count(state);
}
BENCHMARK(DecodeBatch);

// Differs from DecodeBatch only in that the message is built and destroyed inside the timed loop;
// the decoder is still kept between iterations.
void DecodeIntoFreshBatch(benchmark::State& state) {
    BatchDecoder decoder;
    for (auto _ : state) {
        lxfb::upload::Batch batch;
        if (decoder.Decode(Body(), true, kLimits, nullptr, batch).status != DecodeStatus::kOk) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(batch.records_size());
    }
    Count(state);
}
BENCHMARK(DecodeIntoFreshBatch);

// Starts from the ungzipped bytes, so set against DecodeBatch it shows how much of the time goes
// to the steps before the parse. The call is qualified because the benchmark above has the same
// name as the server's function.
void ParseOnly(benchmark::State& state) {
    lxfb::upload::Batch batch;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lxfb_server::DecodeBatch(Serialized(), batch));
    }
    Count(state);
}
BENCHMARK(ParseOnly);

void FloorZlibInflate(benchmark::State& state) {
    z_stream stream{};
    // 15 asks for the largest window, 32 KiB, and adding 16 makes zlib expect a gzip header and
    // trailer instead of its own.
    inflateInit2(&stream, 15 + 16);
    std::string out(Serialized().size(), '\0');
    for (auto _ : state) {
        // Rewinds the stream but keeps its allocated state, so the loop times no setup.
        inflateReset(&stream);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Body().data()));
        stream.avail_in = static_cast<uInt>(Body().size());
        stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
        stream.avail_out = static_cast<uInt>(out.size());
        // The output buffer has exactly the size of the result, so one call with Z_FINISH must
        // reach the end of the stream; any other code means that the input was not fully inflated.
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&stream);
    Count(state);
}
BENCHMARK(FloorZlibInflate);

void FloorMemcpy(benchmark::State& state) {
    std::string out(Serialized().size(), '\0');
    for (auto _ : state) {
        std::memcpy(&out[0], Serialized().data(), out.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
    Count(state);
}
BENCHMARK(FloorMemcpy);

}  // namespace

BENCHMARK_MAIN();

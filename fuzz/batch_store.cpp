// The feedback server's reading and storing of a hostile request body: gzip
// undone within its bounds, record sizes checked, the batch parsed, then
// stored in a fresh SQLite record store.
//
// Input: a flag byte (bit 0: the body is gzip-compressed, as the engine
// sends it), then the body.
//
// Properties: a body is refused only as malformed or too large (a request
// alone may always use the memory budget), and whatever it took from the
// budget is given back; a decoded batch has a GUID, stays within the limits,
// and is stored whole, every record counted once as stored or as a
// duplicate (stored + duplicates == records), records with the same
// sequence number stored once; storing the same batch again stores nothing
// new and reports every record as a duplicate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "QuietProtobuf.h"
#include "InputFiles.h"
#include "TempDir.h"
#include "ingest/batch_body_decoder.h"
#include "http/inflight_budget.h"
#include "store/record_store.h"

namespace {

// Small limits, so that compressed bodies reach them within the fuzzer's
// input sizes.
constexpr lxfb_server::DecodeLimits kLimits{1u << 20, 16u << 10};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lxfuzz::silenceProtobufLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool gzip = data[0] & 1;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    static lxfb_server::BatchDecoder decoder;  // one per thread, buffers kept between calls
    lxfb_server::InflightBudget budget(256u << 10);
    lxfb::upload::Batch batch;
    lxfb_server::DecodeResult decoded;
    {
        lxfb_server::BudgetCharge charge = budget.Charge();
        decoded = decoder.Decode(body, gzip, kLimits, &charge, batch);
    }
    FUZZ_CHECK(budget.used() == 0, "the decoder kept %zu bytes of the budget", budget.used());
    if (decoded.status != lxfb_server::DecodeStatus::kOk) {
        FUZZ_CHECK(decoded.status == lxfb_server::DecodeStatus::kMalformed ||
                       decoded.status == lxfb_server::DecodeStatus::kTooLarge,
                   "a lone request was refused for the budget");
        return 0;
    }
    FUZZ_CHECK(!batch.guid().empty(), "a batch with an empty GUID was accepted");
    FUZZ_CHECK(decoded.batch_bytes <= kLimits.max_batch_bytes, "a batch of %zu bytes was accepted",
               decoded.batch_bytes);
    for (const lxfb::upload::Record& record : batch.records())
        FUZZ_CHECK(record.ByteSizeLong() <= kLimits.max_record_bytes,
                   "a record of %zu bytes was accepted", record.ByteSizeLong());

    // A database of its own per input: the counts depend on this batch alone.
    lxtest::TempDir dir("lxfb-fuzz-batch");
    std::string error;
    std::unique_ptr<lxfb_server::RecordStore> store =
        lxfb_server::OpenRecordStore(dir.file("records.db"), error);
    FUZZ_CHECK(store, "cannot open the record store: %s", error.c_str());

    std::set<uint64_t> sequences;
    for (const lxfb::upload::Record& record : batch.records()) sequences.insert(record.sequence());
    const uint32_t records = static_cast<uint32_t>(batch.records_size());

    const lxfb_server::StoreResult first = store->Store(batch, "CN=fuzz", 1);
    FUZZ_CHECK(first.outcome == lxfb_server::StoreResult::Outcome::kCommitted,
               "first store failed: %s", first.error.c_str());
    FUZZ_CHECK(first.stored + first.duplicates == records,
               "stored %u + duplicates %u != %u records", first.stored, first.duplicates, records);
    FUZZ_CHECK(first.stored == sequences.size(), "stored %u, distinct sequence numbers %zu",
               first.stored, sequences.size());

    const lxfb_server::StoreResult second = store->Store(batch, "CN=fuzz", 2);
    FUZZ_CHECK(second.outcome == lxfb_server::StoreResult::Outcome::kCommitted,
               "second store failed: %s", second.error.c_str());
    FUZZ_CHECK(second.stored == 0 && second.duplicates == records,
               "again: stored %u, duplicates %u of %u", second.stored, second.duplicates, records);
    return 0;
}

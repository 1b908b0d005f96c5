// The feedback server's batch decoding and storing on a hostile request
// body (as it is once the transfer encoding is undone).
//
// Properties: a decoded batch is stored whole, every record counted once as
// stored or as a duplicate (stored + duplicates == records), records with
// the same sequence number within the batch stored once; storing the same
// batch again stores nothing new and reports every record as a duplicate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "QuietProtobuf.h"
#include "batch_decoder.h"
#include "record_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lxfuzz::silenceProtobufLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lxfb::upload::Batch batch;
    const std::string refused =
        lxfb_server::DecodeBatch(std::string(reinterpret_cast<const char*>(data), size), batch);
    if (!refused.empty()) return 0;
    FUZZ_CHECK(!batch.guid().empty(), "a batch with an empty GUID was accepted");

    // A database of its own per input, in memory: the counts depend on this
    // batch alone.
    std::string error;
    std::unique_ptr<lxfb_server::RecordStore> store = lxfb_server::RecordStore::Open(":memory:", error);
    FUZZ_CHECK(store, "cannot open the record store: %s", error.c_str());

    std::set<uint64_t> sequences;
    for (const lxfb::upload::Record& record : batch.records()) sequences.insert(record.sequence());
    const uint32_t records = static_cast<uint32_t>(batch.records_size());

    const lxfb_server::StoreResult first = store->Store(batch, "CN=fuzz", 1);
    FUZZ_CHECK(first.outcome == lxfb_server::StoreResult::Outcome::kCommitted, "first store failed: %s",
               first.error.c_str());
    FUZZ_CHECK(first.stored + first.duplicates == records, "stored %u + duplicates %u != %u records", first.stored,
               first.duplicates, records);
    FUZZ_CHECK(first.stored == sequences.size(), "stored %u, distinct sequence numbers %zu", first.stored,
               sequences.size());

    const lxfb_server::StoreResult second = store->Store(batch, "CN=fuzz", 2);
    FUZZ_CHECK(second.outcome == lxfb_server::StoreResult::Outcome::kCommitted, "second store failed: %s",
               second.error.c_str());
    FUZZ_CHECK(second.stored == 0 && second.duplicates == records, "again: stored %u, duplicates %u of %u",
               second.stored, second.duplicates, records);
    return 0;
}

/*
 * Tests the way from a request body to a parsed batch: the inflater, the decoder on top of it and
 * the pool that keeps decode buffers for reuse. The tables run many inputs through a single
 * inflater or decoder, so state left by one case would show in the next. Memory is followed
 * through an InflightBudget, whose charges must cover what is held and return it when they end.
 * Blobs are seeded noise, which repeats from run to run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "ingest/batch_body_decoder.h"
#include "ingest/decode_buffers.h"
#include "ingest/gzip_inflater.h"
#include "http/inflight_budget.h"
#include "upload_client.h"

namespace lxfb_server {
namespace {

using lxfb_test::Gzip;

// Random bytes hardly compress, so the gzip form stays about as long as the text and can be cut in
// the middle.
std::string Noise(size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < bytes; ++i) text.push_back(static_cast<char>(random()));
    return text;
}

// Sequences count from 1 and also seed the noise, so blobs of equal size still differ.
lxfb::upload::Batch BatchOf(const std::vector<size_t>& blob_sizes) {
    lxfb::upload::Batch batch;
    batch.set_guid("g");
    batch.set_batch_id(7);
    uint64_t sequence = 0;
    for (size_t size : blob_sizes) {
        auto* record = batch.add_records();
        record->set_sequence(++sequence);
        record->set_module_id("m");
        record->set_blob(Noise(size, static_cast<unsigned>(sequence)));
    }
    return batch;
}

TEST(GzipInflater, UndoesGzipWithinItsBound) {
    const std::string text = Noise(100000, 1);
    // The trailer's size is only a hint: a lying one must not matter.
    std::string lying = Gzip(text);
    // A gzip member ends with its content size in four little-endian bytes. Changing the highest
    // one from 0 to 0x7f turns 100000 into nearly 2 GiB, which no longer matches the content.
    lying[lying.size() - 1] = '\x7f';
    struct Case {
        const char* what;
        std::string in;
        size_t limit;
        InflateStatus status;
        std::string out;
    } cases[] = {
        {"one member", Gzip(text), 100000, InflateStatus::kOk, text},
        {"two members in a row", Gzip("abc") + Gzip("def"), 10, InflateStatus::kOk, "abcdef"},
        {"empty content", Gzip(""), 10, InflateStatus::kOk, ""},
        {"one byte over the limit", Gzip(text), 99999, InflateStatus::kTooLarge, ""},
        {"cut short", Gzip(text).substr(0, 5000), 200000, InflateStatus::kMalformed, ""},
        {"not gzip", "plain bytes", 100, InflateStatus::kMalformed, ""},
        {"nothing", "", 100, InflateStatus::kMalformed, ""},
        {"garbage after the member", Gzip("abc") + "xyz", 100, InflateStatus::kMalformed, ""},
        {"trailer claims 2 GiB", lying, 200000, InflateStatus::kMalformed, ""},
    };
    GzipInflater inflater;  // one for all: its state is reset between calls
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts non-empty so that the failing cases also prove that the output is cleared.
        std::string out = "left over";
        EXPECT_EQ(inflater.Inflate(c.in, c.limit, nullptr, out), c.status);
        EXPECT_EQ(out, c.out);
    }
}

TEST(GzipInflater, ABombNeverHoldsMoreThanTheLimit) {
    const std::string bomb = Gzip(std::string(16u << 20, '\0'));  // 16 MiB in about 16 KiB
    // A budget of 1 GiB is far above the 1 MiB limit, so the refusal below comes from the limit
    // and not from the budget.
    InflightBudget budget(1u << 30);
    BudgetCharge charge = budget.Charge();
    GzipInflater inflater;
    std::string out;
    EXPECT_EQ(inflater.Inflate(bomb, 1u << 20, &charge, out), InflateStatus::kTooLarge);
    EXPECT_LE(charge.bytes(), (1u << 20) + 1);
    EXPECT_LE(out.capacity(), 2u << 20);

    InflightBudget small(1000);
    BudgetCharge other = small.Charge();
    // The 900 bytes leave 100 of 1000. `other` must stay alive during the call, because a charge
    // that is alone may exceed the budget.
    ASSERT_TRUE(other.Grow(900));  // someone else holds most of it
    BudgetCharge mine = small.Charge();
    EXPECT_EQ(inflater.Inflate(bomb, 1u << 20, &mine, out), InflateStatus::kOverBudget);
}

TEST(BatchDecoder, ChecksTheBatchAndEachRecordBeforeParsing) {
    // The batch limit comes first, then the record limit. The cases break one at a time: a blob of
    // 20001 is too large in a batch of about 20 KB, while eleven blobs of 19000 make 209000
    // although each record is within its limit.
    const DecodeLimits limits{200000, 20000};
    const std::string ok = BatchOf({1000, 19000}).SerializeAsString();
    lxfb::upload::Batch no_guid = BatchOf({10});
    no_guid.set_guid("");
    struct Case {
        const char* what;
        std::string body;
        bool gzip;
        DecodeStatus status;
    } cases[] = {
        {"gzip batch", Gzip(ok), true, DecodeStatus::kOk},
        {"identity batch", ok, false, DecodeStatus::kOk},
        {"a record over its limit", Gzip(BatchOf({100, 20001}).SerializeAsString()), true,
         DecodeStatus::kTooLarge},
        {"batch over its limit",
         Gzip(BatchOf({19000, 19000, 19000, 19000, 19000, 19000, 19000, 19000, 19000, 19000, 19000})
                  .SerializeAsString()),
         true, DecodeStatus::kTooLarge},
        {"identity over its limit", std::string(200001, '\0'), false, DecodeStatus::kTooLarge},
        {"not gzip", ok, true, DecodeStatus::kMalformed},
        {"not a batch", Gzip("\xff\xff\xff"), true, DecodeStatus::kMalformed},
        {"empty guid", Gzip(no_guid.SerializeAsString()), true, DecodeStatus::kMalformed},
        {"truncated batch", ok.substr(0, ok.size() - 5), false, DecodeStatus::kMalformed},
    };
    BatchDecoder decoder;
    lxfb::upload::Batch batch;  // reused like the workers reuse theirs
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeResult result = decoder.Decode(c.body, c.gzip, limits, nullptr, batch);
        EXPECT_EQ(result.status, c.status) << result.reason;
        if (c.status == DecodeStatus::kOk) {
            // The reported size is that of the uncompressed batch, so it is the same for the gzip
            // and the identity case.
            EXPECT_EQ(result.batch_bytes, ok.size());
            // Stops the test here if the count is wrong, as records(1) below needs a second
            // record.
            ASSERT_EQ(batch.records_size(), 2);
            EXPECT_EQ(batch.records(1).blob().size(), 19000u);
        }
    }
}

TEST(BatchDecoder, ChargesWhatItHoldsAndGivesItBackWithTheCharge) {
    InflightBudget budget(1u << 20);
    const std::string body = Gzip(BatchOf({5000, 5000}).SerializeAsString());
    BatchDecoder decoder;
    lxfb::upload::Batch batch;
    {
        // The inner scope ends the charge before the last check, while the decoder and the batch
        // live on.
        BudgetCharge charge = budget.Charge();
        ASSERT_EQ(decoder.Decode(body, true, {1u << 20, 1u << 20}, &charge, batch).status,
                  DecodeStatus::kOk);
        // Two blobs of 5000 make 10000 bytes, held once as inflated input and once in the parsed
        // batch.
        EXPECT_GE(budget.used(), 2 * 10000u);  // the ungzipped bytes and the parsed copy
    }
    EXPECT_EQ(budget.used(), 0u);
}

// The pool hands back the sets it kept, but never keeps more sets, or sets
// holding more memory, than its bounds allow, nor one a huge batch left.
TEST(DecodeBufferPool, KeepsSetsWithinItsCountAndMemoryBounds) {
    struct Case {
        size_t max_sets;
        size_t max_bytes;
        size_t given;
        size_t batch_bytes;
        // How many of the given sets come back. For the memory bound, two sets of about 66 KiB
        // make 132 KiB and fit into 150 KiB, while a third would bring it to 198 KiB.
        size_t kept;
    };
    const Case cases[] = {
        {4, 64u << 20, 6, 1000, 4},      // the count bound
        {100, 150u << 10, 6, 50000, 2},  // the memory bound: about 66 KiB each
        {4, 64u << 20, 1, 5u << 20, 0},  // a batch past 4 MiB is not worth keeping
    };
    for (const Case& c : cases) {
        DecodeBufferPool pool(c.max_sets, c.max_bytes);
        std::vector<std::unique_ptr<DecodeBuffers>> taken;
        // All sets are taken before the first is given back; otherwise the pool could hand out the
        // same one again and fewer would be in play.
        for (size_t i = 0; i < c.given; ++i) taken.push_back(pool.Take());
        for (auto& buffers : taken) {
            buffers->batch.set_guid("used");  // a fresh set has none
            pool.Give(std::move(buffers), c.batch_bytes);
        }
        // Holds on to the sets so that each Take returns a different one and no kept set is
        // counted twice.
        std::vector<std::unique_ptr<DecodeBuffers>> again;
        size_t reused = 0;
        for (size_t i = 0; i < c.given; ++i) {
            again.push_back(pool.Take());
            reused += again.back()->batch.guid() == "used";
        }
        EXPECT_EQ(reused, c.kept) << "sets " << c.max_sets << ", bytes " << c.max_bytes;
    }
}

}  // namespace
}  // namespace lxfb_server

// The upload body is a gzip stream of a Batch that the generated parser reads back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "batch_body.h"
#include "lxfb_upload.pb.h"

namespace lxfb {
namespace {

std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    EXPECT_EQ(Z_OK, inflateInit2(&stream, 15 + 16));
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, inflate(&stream, Z_FINISH));
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

std::vector<SpooledRecord> spooledRecords(const std::vector<uint64_t>& sequences,
                                          std::vector<std::string>* storage) {
    storage->reserve(sequences.size());
    std::vector<SpooledRecord> spooled;
    for (uint64_t sequence : sequences) {
        upload::Record record;
        record.set_sequence(sequence);
        record.set_schema_id("schema");
        record.set_blob(std::string(200, static_cast<char>(sequence)));
        storage->push_back(record.SerializeAsString());
        SpooledRecord entry;
        entry.payload = storage->back().data();
        entry.payloadSize = storage->back().size();
        spooled.push_back(entry);
    }
    return spooled;
}

TEST(BatchBody, IsAGzippedBatchWithEveryRecord) {
    std::vector<std::string> storage;
    const std::vector<SpooledRecord> spooled = spooledRecords({7, 8, 300}, &storage);
    std::string body;
    ASSERT_TRUE(gzipCompress(encodeBatch("guid-text", 1ull << 40, spooled), &body));
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(0x1f, static_cast<unsigned char>(body[0]));
    EXPECT_EQ(0x8b, static_cast<unsigned char>(body[1]));

    upload::Batch batch;
    ASSERT_TRUE(batch.ParseFromString(gunzip(body)));
    EXPECT_EQ("guid-text", batch.guid());
    EXPECT_EQ(1ull << 40, batch.batch_id());
    ASSERT_EQ(3, batch.records_size());
    EXPECT_EQ(300u, batch.records(2).sequence());
    EXPECT_EQ(std::string(200, static_cast<char>(300 & 0xff)), batch.records(2).blob());
}

// Several batches share a request as Batch messages back to back: read as
// one Batch (protobuf's merge of concatenated messages, which is what a
// server that knows nothing of it does) every record is there.
TEST(BatchBody, BatchesBackToBackReadAsOneWithEveryRecord) {
    std::vector<std::string> storage;
    const std::vector<SpooledRecord> spooled = spooledRecords({1, 2, 3, 4, 5}, &storage);
    std::string batches;
    appendBatch("guid-text", 10, spooled.data(), 2, &batches);
    appendBatch("guid-text", 11, spooled.data() + 2, 3, &batches);
    std::string body;
    ASSERT_TRUE(gzipCompress(batches, &body));
    upload::Batch batch;
    ASSERT_TRUE(batch.ParseFromString(gunzip(body)));
    EXPECT_EQ("guid-text", batch.guid());
    EXPECT_EQ(11u, batch.batch_id());
    ASSERT_EQ(5, batch.records_size());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<uint64_t>(i + 1), batch.records(i).sequence());
}

// The upload thread keeps one compressor and its buffers for every request:
// a body must hold its own bytes only, whatever came before it.
TEST(BatchBody, AKeptCompressorGivesEachBodyItsOwnBytes) {
    GzipCompressor compressor;
    std::string noise(200000, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    const std::vector<std::string> inputs = {std::string(300000, 'x') + "end", "short", noise,
                                             std::string(70000, '\x01'), ""};
    for (const std::string& input : inputs) {
        std::string body;
        ASSERT_TRUE(compressor.compress(input, &body));
        EXPECT_EQ(input, gunzip(body));
    }
}

}  // namespace
}  // namespace lxfb

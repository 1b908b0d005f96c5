// The spool's on-disk behaviour: recovery, torn and damaged frames,
// acknowledgement and compaction, the cap; and the crash-safe counter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "durable_counter.h"
#include "errors.h"
#include "spool.h"
#include "spool_frame.h"

namespace lxfb {
namespace {

namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lxfb-spool-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<Spool> open(SpoolLimits limits = SpoolLimits()) {
        std::unique_ptr<Spool> spool;
        EXPECT_EQ(kOk, Spool::open(dir_, limits, &spool));
        return spool;
    }
    std::vector<std::string> pendingPayloads(const Spool& spool) {
        std::vector<std::string> out;
        for (const auto& record : spool.front(1000, 1 << 30)) out.push_back(*record.payload);
        return out;
    }
    std::vector<fs::path> segments() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().extension() == ".seg") out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string dir_;
};

TEST_F(SpoolTest, RecordsSurviveReopenUntilAcknowledged) {
    {
        auto spool = open();
        for (const char* p : {"one", "two", "three"}) ASSERT_EQ(kOk, spool->append(p));
    }
    {
        auto spool = open();
        EXPECT_EQ(3u, spool->recoveredRecords());
        EXPECT_EQ(std::vector<std::string>({"one", "two", "three"}), pendingPayloads(*spool));
        spool->acknowledge(2);
        ASSERT_EQ(kOk, spool->append("four"));
    }
    auto spool = open();
    EXPECT_EQ(std::vector<std::string>({"three", "four"}), pendingPayloads(*spool));
}

TEST_F(SpoolTest, NewSegmentsLieBeyondTheCursor) {
    SpoolLimits limits;
    limits.segmentBytes = 16;
    {
        auto spool = open(limits);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(kOk, spool->append("acknowledged"));
        spool->acknowledge(4);
    }
    // Segments may vanish (cleaned up by hand, say); the cursor stays.
    for (const auto& segment : segments()) fs::remove(segment);
    {
        auto spool = open(limits);
        ASSERT_EQ(kOk, spool->append("new"));
    }
    auto spool = open(limits);
    EXPECT_EQ(std::vector<std::string>({"new"}), pendingPayloads(*spool));
}

TEST_F(SpoolTest, DamagedTailKeepsTheRecordsBeforeIt) {
    struct Damage {
        const char* what;
        std::function<void(std::string*)> apply;
        size_t survivors;
    };
    const Damage damages[] = {
        {"torn header", [](std::string* b) { b->append("LXSP\x05", 5); }, 2},
        {"torn payload", [](std::string* b) { *b += encodeFrame("lost").substr(0, 14); }, 2},
        {"flipped payload byte of the second record", [](std::string* b) { (*b)[b->size() - 1] ^= 0x40; }, 1},
        {"length of the second record damaged", [](std::string* b) { (*b)[encodeFrame("first").size() + 4] ^= 1; },
         1},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        {
            auto spool = open();
            ASSERT_EQ(kOk, spool->append("first"));
            ASSERT_EQ(kOk, spool->append("second"));
        }
        const fs::path segment = segments().at(0);
        std::string bytes;
        {
            std::ifstream in(segment, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        damage.apply(&bytes);
        std::ofstream(segment, std::ios::binary | std::ios::trunc) << bytes;
        {
            auto spool = open();
            EXPECT_EQ(damage.survivors, pendingPayloads(*spool).size());
            ASSERT_EQ(kOk, spool->append("after"));
        }
        auto spool = open();
        EXPECT_EQ(damage.survivors + 1, pendingPayloads(*spool).size());
        EXPECT_EQ("after", pendingPayloads(*spool).back());
    }
}

TEST_F(SpoolTest, AcknowledgedSegmentsAreDeleted) {
    SpoolLimits limits;
    limits.segmentBytes = 64;
    auto spool = open(limits);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(kOk, spool->append(std::string(40, static_cast<char>('a' + i))));
    EXPECT_GE(segments().size(), 10u);
    spool->acknowledge(19);
    EXPECT_EQ(1u, pendingPayloads(*spool).size());
    EXPECT_LE(segments().size(), 2u);
    spool->acknowledge(1);
    EXPECT_EQ(1u, segments().size());  // the one still open for appends
}

TEST_F(SpoolTest, CapCountsUnacknowledgedBytes) {
    SpoolLimits limits;
    limits.capBytes = 3 * (kFrameHeaderSize + 100);
    auto spool = open(limits);
    const std::string payload(100, 'p');
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kOk, spool->append(payload));
    EXPECT_EQ(kErrSpoolFull, spool->append(payload));
    spool->acknowledge(1);
    EXPECT_EQ(kOk, spool->append(payload));
}

TEST_F(SpoolTest, FrameDecoderRejectsHostileInput) {
    const std::string frame = encodeFrame("payload");
    std::string badMagic = frame;
    badMagic[0] = 'X';
    std::string hugeLength = frame;
    hugeLength[7] = '\x7f';
    struct Case {
        const char* what;
        std::string bytes;
        size_t maxPayload;
        FrameStatus expected;
    };
    const Case cases[] = {
        {"intact", frame, 100, FrameStatus::kFrame},
        {"empty", "", 100, FrameStatus::kEnd},
        {"short header", frame.substr(0, 11), 100, FrameStatus::kTruncated},
        {"short payload", frame.substr(0, frame.size() - 1), 100, FrameStatus::kTruncated},
        {"bad magic", badMagic, 100, FrameStatus::kCorrupt},
        {"length over the limit", hugeLength, 1 << 30, FrameStatus::kCorrupt},
        {"payload over the caller's limit", frame, 6, FrameStatus::kCorrupt},
    };
    for (const Case& c : cases) {
        FrameView view;
        EXPECT_EQ(c.expected, decodeFrame(c.bytes.data(), c.bytes.size(), c.maxPayload, &view)) << c.what;
    }
}

TEST_F(SpoolTest, NumberingAtTheEndOfItsRangeStartsAfresh) {
    // A cursor inside the last segment number there is, as a damaged or
    // planted file may leave it: the next segment would be numbered 0.
    const std::string first = encodeFrame("acknowledged");
    {
        std::ofstream(fs::path(dir_) / "spool-ffffffffffffffff.seg", std::ios::binary)
            << first << encodeFrame("pending");
        std::string cursor;
        putLe64(&cursor, UINT64_MAX);
        putLe64(&cursor, first.size());
        std::ofstream(fs::path(dir_) / "spool.cursor", std::ios::binary) << sealState(cursor);
    }
    {
        auto spool = open();
        ASSERT_TRUE(spool);
        EXPECT_EQ(std::vector<std::string>({"pending"}), pendingPayloads(*spool));
        ASSERT_EQ(kOk, spool->append("new"));
    }
    for (int start = 0; start < 2; ++start) {
        auto spool = open();
        ASSERT_TRUE(spool);
        EXPECT_EQ(std::vector<std::string>({"pending", "new"}), pendingPayloads(*spool));
    }
    for (const fs::path& segment : segments()) EXPECT_NE("spool-ffffffffffffffff.seg", segment.filename());
}

TEST_F(SpoolTest, StateFilesCarryTheCrcOfTheirPayload) {
    std::string payload;
    putLe64(&payload, 0x0102030405060708u);
    putLe64(&payload, 42);
    const std::string sealed = sealState(payload);
    ASSERT_EQ(payload.size() + 4, sealed.size());
    EXPECT_EQ(0x0098c43bu, getLe32(sealed.data() + payload.size()));  // zlib's crc32 of the payload

    std::string opened;
    EXPECT_TRUE(openState(sealed, payload.size(), &opened));
    EXPECT_EQ(payload, opened);
    std::string damaged = sealed;
    damaged[3] ^= 0x10;
    EXPECT_FALSE(openState(damaged, payload.size(), &opened));
    // Files sealed with 0 by earlier builds still open.
    EXPECT_TRUE(openState(payload + std::string(4, '\0'), payload.size(), &opened));
}

TEST_F(SpoolTest, CounterNeverRepeatsAcrossCrashes) {
    std::vector<uint64_t> seen;
    {
        std::unique_ptr<DurableCounter> counter;
        ASSERT_EQ(kOk, DurableCounter::open(dir_, "sequence", 100, &counter));
        for (int i = 0; i < 3; ++i) {
            seen.emplace_back();
            ASSERT_EQ(kOk, counter->next(&seen.back()));
        }
        // Destroyed without close(): as after a crash.
    }
    {
        std::unique_ptr<DurableCounter> counter;
        ASSERT_EQ(kOk, DurableCounter::open(dir_, "sequence", 100, &counter));
        seen.emplace_back();
        ASSERT_EQ(kOk, counter->next(&seen.back()));
        counter->close();
    }
    std::unique_ptr<DurableCounter> counter;
    ASSERT_EQ(kOk, DurableCounter::open(dir_, "sequence", 100, &counter));
    seen.emplace_back();
    ASSERT_EQ(kOk, counter->next(&seen.back()));
    // After the crash the rest of the reservation is skipped; after a clean close it is not.
    EXPECT_EQ(std::vector<uint64_t>({1, 2, 3, 101, 102}), seen);

    std::ofstream(fs::path(dir_) / "sequence", std::ios::binary | std::ios::trunc) << "garbage-garbage";
    EXPECT_EQ(kErrSpoolCorrupt, DurableCounter::open(dir_, "sequence", 100, &counter));
}

}  // namespace
}  // namespace lxfb

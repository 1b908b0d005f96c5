// The spool's on-disk behaviour: recovery, torn and damaged frames,
// acknowledgement and compaction, the cap, numbering at the end of its
// range; and the crash-safe counter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <thread>
#include <fstream>

#include "TempDir.h"
#include "durable_counter.h"
#include "errors.h"
#include "spool.h"
#include "spool_fixture.h"
#include "spool_frame.h"

namespace lxfb {
namespace {

namespace fs = std::filesystem;

using spooltest::segmentFile;

class SpoolTest : public spooltest::SpoolFixture {
protected:
    void writeCursor(uint64_t segment, uint64_t offset) {
        std::string payload;
        putLe64(&payload, segment);
        putLe64(&payload, offset);
        std::ofstream(fs::path(dir_) / "spool.cursor", std::ios::binary | std::ios::trunc)
            << sealState(payload);
    }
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
        // Drops "one" and "two" while "three" stays pending, so the next open must resume in the
        // middle of what was recovered and still find the later "four".
        acknowledge(*spool, 2);
        ASSERT_EQ(kOk, spool->append("four"));
    }
    auto spool = open();
    EXPECT_EQ(std::vector<std::string>({"three", "four"}), pendingPayloads(*spool));
}

TEST_F(SpoolTest, NewSegmentsLieBeyondTheCursor) {
    SpoolLimits limits;
    // A frame of "acknowledged" takes 12 + 12 = 24 bytes, more than a whole segment, so the four
    // appends push the segment numbers, and with them the cursor, forward.
    limits.segmentBytes = 16;
    {
        auto spool = open(limits);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(kOk, spool->append("acknowledged"));
        acknowledge(*spool, 4);
    }
    // Segments may vanish (cleaned up by hand, say); the cursor stays.
    for (const auto& segment : segments()) fs::remove(segment);
    {
        auto spool = open(limits);
        // Were numbering to restart from the empty directory alone, this segment would lie before
        // the cursor, and the next open would take its record for acknowledged.
        ASSERT_EQ(kOk, spool->append("new"));
    }
    auto spool = open(limits);
    EXPECT_EQ(std::vector<std::string>({"new"}), pendingPayloads(*spool));
}

TEST_F(SpoolTest, AcknowledgedSegmentsAreDeleted) {
    SpoolLimits limits;
    limits.segmentBytes = 64;
    {
        auto spool = open(limits);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(kOk, spool->append(std::string(40, static_cast<char>('a' + i))));
        EXPECT_GE(segments().size(), 10u);
        acknowledge(*spool, 19);
        EXPECT_EQ(1u, pendingPayloads(*spool).size());
    }
    // The cursor reached the disk when the spool closed, and the segments before it went.
    EXPECT_LE(segments().size(), 2u);
    {
        auto spool = open(limits);
        EXPECT_EQ(1u, pendingPayloads(*spool).size());
        acknowledge(*spool, 1);
    }
    EXPECT_LE(segments().size(), 1u);
}

TEST_F(SpoolTest, CapCountsUnacknowledgedBytes) {
    SpoolLimits limits;
    limits.capBytes = 3 * frameBytesFor(100);
    auto spool = open(limits);
    const std::string payload(100, 'p');
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kOk, spool->append(payload));
    EXPECT_EQ(kErrSpoolFull, spool->append(payload));
    acknowledge(*spool, 1);
    EXPECT_EQ(kOk, spool->append(payload));
}

// Appenders that run out of room wait for the committer's next segment; with
// small segments they do so hundreds of times, racing each other and the
// segments made ahead. None may wait for ever, and nothing may be lost.
TEST_F(SpoolTest, ConcurrentAppendersCrossManySegments) {
    SpoolLimits limits;
    // A 112-byte frame fits 36 times into 4096 bytes, so the 12000 records need at least 334
    // segments.
    limits.segmentBytes = 4096;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1500;
    {
        auto spool = open(limits);
        // The appenders run behind a future so that the test thread can give up waiting; joining
        // them directly would turn a hang into a test that never ends.
        auto appended = std::async(std::launch::async, [&] {
            std::vector<std::thread> threads;
            std::atomic<int> failures{0};
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    const std::string payload(100, static_cast<char>('a' + t));
                    for (int i = 0; i < kPerThread; ++i) failures += spool->append(payload) != kOk;
                });
            for (auto& thread : threads) thread.join();
            return failures.load();
        });
        // After a timeout the spool has to be closed before get(), which would otherwise block on
        // the hanging appender, as would the future's destructor.
        if (appended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "an appender hangs";
            spool->close();  // wakes every waiting appender
        }
        ASSERT_EQ(0, appended.get());
    }
    auto spool = open(limits);
    // Counted after a reopen, so this checks what reached the files, not what the first spool
    // remembered.
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), pendingPayloads(*spool).size());
}

TEST_F(SpoolTest, NoSegmentIsMadeThatWouldEatTheFreeSpaceKept) {
    SpoolLimits limits;
    limits.keepFreeBytes = uint64_t{1} << 62;  // more than any disk has
    auto spool = open(limits);
    // Opening succeeds even without room; it is the append, which needs a segment, that reports
    // the spool as full.
    EXPECT_EQ(kErrSpoolFull, spool->append("record"));
    EXPECT_TRUE(segments().empty());
}

TEST_F(SpoolTest, RecordsLargerThanASegmentGetOneOfTheirOwn) {
    SpoolLimits limits;
    limits.segmentBytes = 4096;
    {
        auto spool = open(limits);
        ASSERT_EQ(kOk, spool->append("small"));
        // The frame of 10012 bytes exceeds segmentBytes, which is therefore no limit on the size
        // of a record. Recovery must also accept the oversized segment and keep it in order
        // between its neighbours.
        ASSERT_EQ(kOk, spool->append(std::string(10000, 'L')));
        ASSERT_EQ(kOk, spool->append("after"));
    }
    auto spool = open(limits);
    const auto payloads = pendingPayloads(*spool);
    ASSERT_EQ(3u, payloads.size());
    EXPECT_EQ(10000u, payloads[1].size());
    EXPECT_EQ("after", payloads[2]);
}

// A cursor or a stray segment at the end of the number range would make the
// next segment wrap to 0, which recovery never reads: the live segments are
// numbered afresh instead, in their order, and nothing pending is lost.
TEST_F(SpoolTest, NumberingAtTheEndOfItsRangeIsRenumbered) {
    struct Case {
        const char* what;
        uint64_t cursorSegment;  // 0: no cursor file
        uint64_t straySegment;   // a segment file with this number; 0: none
        size_t pendingAfter;
    };
    const uint64_t top = ~uint64_t{0};
    const Case cases[] = {
        {"stray segment at the top", 0, top, 3},
        {"stray segment one below the top", 0, top - 1, 3},
        {"cursor at the top, beyond every segment: all read again", top, 0, 2},
        {"cursor and its segment at the top", top, top, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        {
            auto spool = open();
            ASSERT_EQ(kOk, spool->append("one"));
            ASSERT_EQ(kOk, spool->append("two"));
        }
        if (c.straySegment != 0)
            std::ofstream(fs::path(dir_) / segmentFile(c.straySegment), std::ios::binary)
                << segmentHeader() + encodeFrame("stray");
        if (c.cursorSegment != 0) writeCursor(c.cursorSegment, 0);
        {
            auto spool = open();
            ASSERT_TRUE(spool);
            EXPECT_EQ(c.pendingAfter, pendingPayloads(*spool).size());
            ASSERT_EQ(kOk, spool->append("new"));
        }
        for (const auto& segment : segments())
            EXPECT_LT(segment.filename().string(), segmentFile(1000));
        auto spool = open();
        const auto payloads = pendingPayloads(*spool);
        ASSERT_EQ(c.pendingAfter + 1, payloads.size());
        EXPECT_EQ("new", payloads.back());
        if (c.pendingAfter == 3) {
            EXPECT_EQ("one", payloads[0]);
            EXPECT_EQ("stray", payloads[2]);
        }
    }
}

TEST_F(SpoolTest, FrameDecoderRejectsHostileInput) {
    const std::string frame = encodeFrame("payload");
    const auto with = [&](size_t at, char value) {
        std::string bytes = frame;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        size_t maxPayload;
        FrameStatus expected;
    };
    const Case cases[] = {
        {"intact", frame, 100, FrameStatus::kFrame},
        {"nothing", "", 100, FrameStatus::kEmpty},
        {"zero header", std::string(12, '\0'), 100, FrameStatus::kEmpty},
        {"short header", frame.substr(0, 11), 100, FrameStatus::kDamaged},
        {"short payload", frame.substr(0, frame.size() - 2), 100, FrameStatus::kDamaged},
        {"commit word neither 0 nor committed", with(0, 'X'), 100, FrameStatus::kDamaged},
        {"commit word with one byte missing", with(3, '\0'), 100, FrameStatus::kDamaged},
        {"length over the limit", with(7, '\x1f'), 1u << 30, FrameStatus::kDamaged},
        {"payload over the caller's limit", frame, 6, FrameStatus::kDamaged},
        {"unknown kind", with(7, '\x30'), 100, FrameStatus::kDamaged},
        {"flipped payload bit", with(13, 'b'), 100, FrameStatus::kDamaged},
        {"placed, not committed", std::string(4, '\0') + frame.substr(4), 100,
         FrameStatus::kUncommitted},
        {"uncommitted, cut short", std::string(4, '\0') + frame.substr(4, 9), 100,
         FrameStatus::kDamaged},
    };
    for (const Case& c : cases) {
        FrameView view;
        EXPECT_EQ(c.expected, decodeFrame(c.bytes.data(), c.bytes.size(), c.maxPayload, &view))
            << c.what;
    }
}

TEST_F(SpoolTest, StateFilesCarryTheCrcOfTheirPayload) {
    std::string payload;
    putLe64(&payload, 0x0102030405060708u);
    putLe64(&payload, 42);
    const std::string sealed = sealState(payload);
    ASSERT_EQ(payload.size() + 4, sealed.size());
    // A fixed value pins the format itself; a round trip through sealState and openState would
    // still pass if both changed together.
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

    // A damaged file starts the numbering again (the service's new stream
    // keeps the records apart) instead of stopping the engine.
    std::ofstream(fs::path(dir_) / "sequence", std::ios::binary | std::ios::trunc)
        << "garbage-garbage";
    ASSERT_EQ(kOk, DurableCounter::open(dir_, "sequence", 100, &counter));
    uint64_t value = 0;
    ASSERT_EQ(kOk, counter->next(&value));
    EXPECT_EQ(1u, value);
}

// The reservation is extended ahead (by the committer) once half of it is
// used, so callers keep taking numbers without writing the file themselves.
// Counting can never come near the end of the range: a file that says so
// was written by something else, and the numbering starts again at 1
// rather than wrapping or refusing every record from then on.
TEST_F(SpoolTest, CounterAtTheEndOfItsRangeStartsAgainInsteadOfWrapping) {
    std::string state;
    putLe64(&state, UINT64_MAX - 1);
    std::ofstream(fs::path(dir_) / "sequence", std::ios::binary) << sealState(state);
    std::unique_ptr<DurableCounter> counter;
    ASSERT_EQ(kOk, DurableCounter::open(dir_, "sequence", 100, &counter));
    for (uint64_t i = 1; i <= 3; ++i) {
        uint64_t value = 0;
        ASSERT_EQ(kOk, counter->next(&value));
        EXPECT_EQ(i, value);
    }
}

TEST_F(SpoolTest, CounterReservationIsExtendedAheadOfUse) {
    std::unique_ptr<DurableCounter> counter;
    ASSERT_EQ(kOk, DurableCounter::open(dir_, "sequence", 100, &counter));
    uint64_t value = 0;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(kOk, counter->next(&value));
    // 40 of the 100 reserved numbers are used, less than half; the 20 calls below bring it to 60.
    EXPECT_FALSE(counter->wantsRefill());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(kOk, counter->next(&value));
    // Claiming succeeds for one caller only, so a crowd of callers past the halfway mark does not
    // wake the committer again and again.
    EXPECT_TRUE(counter->claimRefill());
    EXPECT_FALSE(counter->claimRefill()) << "one wake-up per half range";
    counter->refill();
    EXPECT_FALSE(counter->wantsRefill());
    ASSERT_EQ(kOk, counter->next(&value));
    // Refilling extends the reservation without skipping: the numbers go on from 60 to 61.
    EXPECT_EQ(61u, value);
    counter.reset();  // a crash: the extended reservation is skipped
    ASSERT_EQ(kOk, DurableCounter::open(dir_, "sequence", 100, &counter));
    ASSERT_EQ(kOk, counter->next(&value));
    // The refill had moved the reserved end from 100 to 200, so after the crash 62 to 200 are
    // skipped.
    EXPECT_EQ(201u, value);
}

}  // namespace
}  // namespace lxfb

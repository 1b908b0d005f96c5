// Ways in which an accepted record could be lost at recovery without a
// word: torn commit marks, one damaged frame, an uncommitted empty frame, a
// damaged or impossible cursor, a segment larger than today's limits; and a
// descriptor held for every live segment. Each
// state is what a crash (or a disk) really leaves.
#include <string>
#include <vector>

#include "spool_fixture.h"

namespace lxfb::spooltest {
namespace {

class SpoolFindingTest : public SpoolFixture {};

// Builds before blocks committed a frame by copying three bytes of its
// magic (which the compiler may split into two stores) and then storing the
// first. A kill between those stores leaves a frame that was never
// committed; the frames after it were answered and must come back.
TEST_F(SpoolFindingTest, TornLegacyCommitMarkLosesNoLaterRecord) {
    const char* marks[] = {"\0\0\0\0", "\0X\0\0", "\0\0S\0", "\0\0\0P",
                           "\0XS\0",   "\0X\0P",  "\0\0SP",  "\0XSP"};
    for (const char* mark : marks) {
        SCOPED_TRACE(testing::PrintToString(std::string(mark, 4)));
        clear();
        std::string middle = legacyFrame("never answered");
        middle.replace(0, 4, mark, 4);
        middle.replace(8, 4, std::string(4, '\0'));  // nor its CRC, stored with the mark
        writeFile(fs::path(dir_) / segmentFile(1),
                  legacyFrame("first") + middle + legacyFrame("third"));
        EXPECT_EQ((std::vector<std::string>{"first", "third"}), recovered());
    }
}

TEST_F(SpoolFindingTest, UncommittedEmptyFrameIsNotTheEndOfTheAppends) {
    // An empty payload placed (length 0) and never committed: twelve zeros.
    writeFile(fs::path(dir_) / segmentFile(1), legacyFrame("first") + std::string(12, '\0') +
                                                   legacyFrame("third") + std::string(4096, '\0'));
    EXPECT_EQ((std::vector<std::string>{"first", "third"}), recovered());
    // And such a frame is never made again: an empty payload is refused.
    auto spool = open();
    EXPECT_NE(kOk, spool->append(std::string()));
    ASSERT_EQ(kOk, spool->append("fourth"));
    spool.reset();
    EXPECT_EQ((std::vector<std::string>{"first", "third", "fourth"}), recovered());
}

std::string numbered(int i) {
    return "record-" + std::to_string(i) + std::string(40, static_cast<char>('a' + i % 26));
}

// One flipped bit in frame 150 of 300 costs that frame, not the 150 after it: in a segment of an
// earlier build and in one of this build.
TEST_F(SpoolFindingTest, FlippedBitInAMiddleFrameCostsOnlyItsNeighbourhood) {
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "earlier build's segment" : "this build's segment");
        clear();
        if (legacy) {
            std::string bytes;
            for (int i = 0; i < 300; ++i) bytes += legacyFrame(numbered(i));
            writeFile(fs::path(dir_) / segmentFile(1), bytes);
        } else {
            auto spool = open();
            for (int i = 0; i < 300; ++i) ASSERT_EQ(kOk, spool->append(numbered(i)));
        }
        const fs::path segment = segments().at(0);
        std::string bytes = readFile(segment);
        const size_t at = bytes.find(numbered(150));
        ASSERT_NE(std::string::npos, at);
        bytes[at + 3] ^= 0x04;
        writeFile(segment, bytes);
        std::vector<std::string> expected;
        for (int i = 0; i < 300; ++i)
            if (i != 150) expected.push_back(numbered(i));
        EXPECT_EQ(expected, recovered());
    }
}

// The cursor only saves work: whatever became of it, the engine starts and
// every record spooled is delivered (some twice: the server keeps one).
TEST_F(SpoolFindingTest, DamagedOrImpossibleCursorNeverStopsDelivery) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& cursor, uint64_t segment)> damage;
        size_t atLeast;  // records delivered of the three, one of which was acknowledged
    };
    const Case cases[] = {
        {"missing", [](const fs::path& c, uint64_t) { fs::remove(c); }, 3},
        {"empty", [](const fs::path& c, uint64_t) { writeFile(c, ""); }, 3},
        {"truncated", [](const fs::path& c, uint64_t) { writeFile(c, readFile(c).substr(0, 9)); },
         3},
        {"flipped bit",
         [](const fs::path& c, uint64_t) {
             std::string b = readFile(c);
             b[3] ^= 0x10;
             writeFile(c, b);
         },
         3},
        {"oversized", [](const fs::path& c, uint64_t) { writeFile(c, std::string(65, 'x')); }, 3},
        {"a folder",
         [](const fs::path& c, uint64_t) {
             fs::remove(c);
             fs::create_directory(c);
         },
         3},
        {"offset 2^40 in its segment",
         [](const fs::path& c, uint64_t segment) {
             writeFile(c, cursorFile(segment, uint64_t{1} << 40));
         },
         3},
        {"naming the segment after the last one",
         [](const fs::path& c, uint64_t segment) { writeFile(c, cursorFile(segment + 1, 0)); }, 3},
        {"intact", [](const fs::path&, uint64_t) {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        {
            auto spool = open();
            for (const char* p : {"one", "two", "three"}) ASSERT_EQ(kOk, spool->append(p));
            acknowledge(*spool, 1);
        }
        const fs::path cursor = fs::path(dir_) / "spool.cursor";
        ASSERT_TRUE(fs::exists(cursor));
        uint64_t number = 0;
        ASSERT_EQ(1u, segments().size());
        ASSERT_EQ(1, std::sscanf(segments()[0].filename().c_str(), "spool-%16lx.seg", &number));
        c.damage(cursor, number);
        taken_.clear();
        std::unique_ptr<Spool> spool;
        ASSERT_EQ(kOk, Spool::open(dir_, staged(SpoolLimits()), &spool));
        const auto records = pendingPayloads(*spool);
        ASSERT_EQ(c.atLeast, records.size());
        EXPECT_EQ("three", records.back());
        // New records after a repaired cursor survive the next start too.
        ASSERT_EQ(kOk, spool->append("four"));
        spool.reset();
        if (fs::is_directory(cursor)) fs::remove_all(cursor);  // a folder left in its place
        const auto after = recovered();
        EXPECT_EQ(c.atLeast + 1, after.size());
        EXPECT_EQ("four", after.empty() ? "" : after.back());
    }
}

// A segment left by a run with larger limits (an untrimmed 4 MiB segment
// after a crash, read with 64 KiB segments now) holds accepted records.
TEST_F(SpoolFindingTest, SegmentLargerThanTodaysLimitsIsRecovered) {
    {
        auto spool = open();
        for (const char* p : {"one", "two", "three"}) ASSERT_EQ(kOk, spool->append(p));
        keepCrashImage();
    }
    restoreCrashImage();
    ASSERT_GE(fs::file_size(segments().at(0)), size_t{4} << 20);
    SpoolLimits small;
    small.segmentBytes = 64u << 10;
    small.maxPayload = 1024;
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), recovered(small));
}

TEST_F(SpoolFindingTest, SegmentThatIsNoRegularFileIsReportedLost) {
    {
        auto spool = open();
        ASSERT_EQ(kOk, spool->append("kept"));
    }
    fs::create_directory(fs::path(dir_) / segmentFile(0x50));
    LogCapture log;
    EXPECT_EQ(std::vector<std::string>{"kept"}, recovered());
    EXPECT_TRUE(log.any(segmentFile(0x50))) << "no error line names the lost segment";
}

// A live segment holds no descriptor: hundreds of unacknowledged segments
// cost the host process none. The few open meanwhile are the preparers'
// (a segment being made) and the committer's (a file written or synced).
TEST_F(SpoolFindingTest, SegmentsHoldNoDescriptors) {
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    SpoolLimits limits;
    limits.segmentBytes = 4096;
    const auto before = openDescriptors();
    auto spool = open(limits);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(kOk, spool->append(std::string(1500, 'd')));
    EXPECT_GE(segments().size(), 60u);
    EXPECT_LE(openDescriptors() - before, 3);
}

}  // namespace
}  // namespace lxfb::spooltest

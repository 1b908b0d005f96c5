// The states a crash really leaves, read back. Each image is taken while
// the spool runs (what the page cache holds: an untrimmed preallocated
// segment, no last cursor), then changed to the state of the row; each row
// says which records come back, each exactly once.
#include <string>
#include <vector>

#include "spool_fixture.h"
#include "spool_frame.h"

namespace lxfb::spooltest {
namespace {

using Records = std::vector<std::string>;

class SpoolCrashTest : public SpoolFixture {
protected:
    // Appends `payloads` and leaves the image a crash would leave right after.
    void crashAfter(const Records& payloads, SpoolLimits limits = SpoolLimits(),
                    size_t acknowledged = 0) {
        clear();
        {
            auto spool = open(limits);
            for (const auto& p : payloads) ASSERT_EQ(kOk, spool->append(p));
            if (acknowledged > 0) acknowledge(*spool, acknowledged);
            keepCrashImage();
        }
        restoreCrashImage();
    }
    // Offset of the frame holding `payload` in the first segment.
    size_t frameOf(const std::string& bytes, const std::string& payload) {
        const size_t at = bytes.find(payload);
        EXPECT_NE(std::string::npos, at) << payload;
        return at - kFrameHeaderSize;
    }
};

// A commit makes these stores, in this order: the length word (when the
// frame is placed), the payload, the CRC word, the commit word. A crash
// leaves any prefix of them; a frame placed after this one exists only if
// the length word was stored.
TEST_F(SpoolCrashTest, EveryPrefixOfTheStoresOfACommit) {
    const std::string payload = "the record being committed";
    struct Row {
        const char* what;
        int storesMade;       // 0 none .. 4 all
        size_t payloadBytes;  // of the payload, when the second store was under way
    };
    const Row rows[] = {
        {"nothing stored", 0, 0},      {"length word", 1, 0},   {"half of the payload", 2, 13},
        {"all of the payload", 2, 26}, {"the CRC word", 3, 26}, {"the commit word", 4, 26},
    };
    for (const bool last : {false, true}) {
        for (const Row& row : rows) {
            if (!last && row.storesMade == 0) continue;  // nothing could have been placed after it
            SCOPED_TRACE(std::string(row.what) + (last ? ", last frame" : ", middle frame"));
            Records appended = {"before", payload};
            if (!last) appended.push_back("after");
            crashAfter(appended);
            const fs::path segment = latest(segments().at(0));
            std::string bytes = readFile(segment);
            const size_t at = frameOf(bytes, payload);
            if (row.storesMade < 4) bytes.replace(at, 4, 4, '\0');
            if (row.storesMade < 3) bytes.replace(at + 8, 4, 4, '\0');
            bytes.replace(at + kFrameHeaderSize + row.payloadBytes,
                          payload.size() - row.payloadBytes, payload.size() - row.payloadBytes,
                          '\0');
            if (row.storesMade < 1) bytes.replace(at + 4, 4, 4, '\0');
            writeFile(segment, bytes);
            Records expected = {"before"};
            if (row.storesMade == 4) expected.push_back(payload);
            if (!last) expected.push_back("after");
            auto spool = open();
            EXPECT_EQ(expected, pendingPayloads(*spool));
            EXPECT_EQ(0u, spool->losses().records) << "a frame never committed is no loss";
        }
    }
}

TEST_F(SpoolCrashTest, EmptyPayloadIsRefusedAtPlacement) {
    auto spool = open();
    EXPECT_EQ(kErrInvalidArgument, spool->append(std::string()));
    EXPECT_EQ(kErrInvalidArgument, spool->append(0, [](char*) noexcept {}));
    ASSERT_EQ(kOk, spool->append("after"));
    keepCrashImage();
    spool.reset();
    restoreCrashImage();
    EXPECT_EQ(Records{"after"}, recovered());
}

// Frames that do not fit go to the next segment; a segment cut short inside
// a frame (its file truncated) loses that frame only, and says so.
TEST_F(SpoolCrashTest, FramesAtTheEndOfASegment) {
    SpoolLimits limits;
    limits.segmentBytes = 4096;
    Records appended;
    for (int i = 0; i < 12; ++i)
        appended.push_back(std::to_string(i) + std::string(700, static_cast<char>('a' + i)));
    crashAfter(appended, limits);
    ASSERT_GE(segments().size(), 3u);
    EXPECT_EQ(appended, recovered(limits));

    const fs::path first = latest(segments().at(0));
    std::string bytes = readFile(first);
    // Frames of 716 bytes: five fit in a segment of 4096 after its header.
    const size_t at = frameOf(bytes, appended[4]);
    writeFile(first, bytes.substr(0, at + 100));
    Records expected = appended;
    expected.erase(expected.begin() + 4);
    auto spool = open(limits);
    EXPECT_EQ(expected, pendingPayloads(*spool));
    EXPECT_EQ(1u, spool->losses().records);
    EXPECT_EQ(100u, spool->losses().bytes);
}

// A cursor is replaced by writing a temporary file, syncing it and renaming
// it over the old one. A crash at each step leaves the old cursor or the new.
TEST_F(SpoolCrashTest, CursorAtEveryStepOfItsReplacement) {
    const Records appended = {"one", "two", "three", "four"};
    // The durable cursor is past "one"; a clean stop writes it (the trim
    // it also makes changes nothing here).
    clear();
    {
        auto spool = open();
        for (const auto& p : appended) ASSERT_EQ(kOk, spool->append(p));
        acknowledge(*spool, 1);
    }
    const fs::path cursor = fs::path(dir_) / "spool.cursor";
    const fs::path temporary = fs::path(dir_) / "spool.cursor.tmp";
    const std::string oldCursor = readFile(cursor);
    ASSERT_EQ(20u, oldCursor.size());
    // Past "two": the offset grows by one frame.
    std::string payload = oldCursor.substr(0, 8);
    putLe64(&payload, getLe64(oldCursor.data() + 8) + frameBytesFor(3));
    const std::string newCursor = sealState(payload);
    struct Row {
        const char* what;
        const char* temporaryBytes;  // null: no temporary file
        size_t temporaryLength;
        bool renamed;
        Records expected;
    };
    const Row rows[] = {
        {"temporary file created", "", 0, false, {"two", "three", "four"}},
        {"temporary file half written", newCursor.data(), 10, false, {"two", "three", "four"}},
        {"temporary file written", newCursor.data(), 20, false, {"two", "three", "four"}},
        {"renamed", nullptr, 0, true, {"three", "four"}},
    };
    keepCrashImage();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        restoreCrashImage();
        if (row.temporaryBytes != nullptr)
            writeFile(temporary, std::string(row.temporaryBytes, row.temporaryLength));
        if (row.renamed) writeFile(cursor, newCursor);
        EXPECT_EQ(row.expected, recovered());
    }
}

// Damage costs the damaged frame when its neighbours still read well, and
// at most the rest of its block otherwise; frames in the next block are read.
TEST_F(SpoolCrashTest, DamageCostsAtMostItsBlock) {
    Records appended;
    for (int i = 0; i < 100; ++i)
        appended.push_back("#" + std::to_string(1000 + i) + std::string(990, 'x'));
    struct Row {
        const char* what;
        size_t offsetInFrame;  // of the flipped byte
        int firstLost, lastLost;
    };
    // Frames of 1008 bytes: frames 0-31 fill the first block (after the
    // segment's header), 32-63 the second.
    const Row rows[] = {
        {"payload bit of frame 10", kFrameHeaderSize + 40, 10, 10},
        {"CRC of frame 10", 9, 10, 10},
        {"length of frame 10", 5, 10, 31},
        {"commit word of frame 10", 1, 10, 31},
        {"length of frame 32, first of its block", 5, 32, 63},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        crashAfter(appended);
        const fs::path segment = latest(segments().at(0));
        std::string bytes = readFile(segment);
        bytes[frameOf(bytes, appended[static_cast<size_t>(row.firstLost)]) + row.offsetInFrame] ^=
            0x10;
        writeFile(segment, bytes);
        Records expected;
        for (int i = 0; i < 100; ++i)
            if (i < row.firstLost || i > row.lastLost)
                expected.push_back(appended[static_cast<size_t>(i)]);
        LogCapture log;
        auto spool = open();
        const Records records = pendingPayloads(*spool);
        EXPECT_EQ(expected.size(), records.size());
        EXPECT_EQ(expected, records);
        EXPECT_EQ(static_cast<size_t>(row.lastLost - row.firstLost + 1), spool->losses().records);
        EXPECT_TRUE(log.any("lost " + std::to_string(spool->losses().records) + " records"));
    }
}

// The staging images outlive a killed process but not the machine. What a
// killed run left only in its images comes back, whichever step of writing
// them into the segment files the next start was itself killed in; a
// machine crash (no images, the files as far as they were synced) gives
// back what was synced, with no loss reported; an image of another spool
// folder is left alone, and a damaged one of this folder is reported.
TEST_F(SpoolCrashTest, StagedBytesAtEveryStepToTheDisk) {
    SpoolLimits limits;
    limits.commitWindow = Millis(3600 * 1000);  // passes only when asked for
    const Records synced = {"on disk 1", "on disk 2"};
    const Records staged = {"only staged 1", "only staged 2", "only staged 3"};
    clear();
    {
        auto spool = open(limits);
        for (const auto& p : synced) ASSERT_EQ(kOk, spool->append(p));
        spool->sync();
        for (const auto& p : staged) ASSERT_EQ(kOk, spool->append(p));
        keepCrashImage();
    }
    Records all = synced;
    all.insert(all.end(), staged.begin(), staged.end());
    struct Row {
        const char* what;
        void (*change)(const fs::path& file, const fs::path& image);
        bool machineCrash;  // the images are gone
        bool imageStays;    // not this folder's: left alone
        Records expected;
    };
    const Row rows[] = {
        {"killed with bytes only in the image", [](const fs::path&, const fs::path&) {}, false,
         false, all},
        {"next start killed with the file half written",
         [](const fs::path& file, const fs::path& image) {
             const std::string bytes = readFile(image);
             std::string onDisk = readFile(file);
             onDisk.replace(0, bytes.size() / 2, bytes.substr(0, bytes.size() / 2));
             writeFile(file, onDisk);
         },
         false, false, all},
        {"next start killed with the file written, the image not yet deleted",
         [](const fs::path& file, const fs::path& image) { writeFile(file, readFile(image)); },
         false, false, all},
        {"file missing beside its image",
         [](const fs::path& file, const fs::path&) { fs::remove(file); }, false, false, all},
        {"machine crash: no image, the file as far as it was synced",
         [](const fs::path&, const fs::path&) {}, true, false, synced},
        {"image of another spool folder",
         [](const fs::path&, const fs::path& image) {
             fs::rename(image.parent_path(), image.parent_path().parent_path() / "1-1");
         },
         false, true, synced},
        {"image whose header is damaged",
         [](const fs::path&, const fs::path& image) {
             std::string bytes = readFile(image);
             bytes[0] ^= 0x01;
             writeFile(image, bytes);
         },
         false, false, synced},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        restoreCrashImage();
        const fs::path file = segments().at(0);  // the others were made ahead
        const fs::path image = latest(file);
        ASSERT_NE(file, image) << "the last frames are in the image only";
        EXPECT_EQ(std::string::npos, readFile(file).find(staged[0]));
        row.change(file, image);
        if (row.machineCrash) loseStaging();
        LogCapture log;
        auto spool = open(limits);
        EXPECT_EQ(row.expected, pendingPayloads(*spool));
        EXPECT_EQ(0u, spool->losses().records);
        std::vector<std::string> images;
        for (const auto& left : stagedImages())
            if (left.filename() == file.filename()) images.push_back(left.string());
        EXPECT_EQ(row.imageStays ? 1u : 0u, images.size()) << testing::PrintToString(images);
        if (row.expected == all) {
            EXPECT_NE(std::string::npos, readFile(file).find(staged[2]))
                << "the image was not written into its file";
        }
        const bool damaged = std::string(row.what).find("damaged") != std::string::npos;
        EXPECT_EQ(damaged, log.any("without a valid header"));
    }
}

// A machine crash before the first sync of a segment leaves its file as
// allocated: all zeros, not even its header. That is no loss, and no damage.
TEST_F(SpoolCrashTest, MachineCrashBeforeAnySyncLeavesAFileOfZeros) {
    SpoolLimits limits;
    limits.commitWindow = Millis(3600 * 1000);
    {
        auto spool = open(limits);
        ASSERT_EQ(kOk, spool->append("never synced"));
        keepCrashImage();
    }
    restoreCrashImage();
    loseStaging();
    const std::string bytes = readFile(segments().at(0));
    ASSERT_EQ(std::string::npos, bytes.find_first_not_of('\0'));
    LogCapture log(kLogWarning);
    auto spool = open(limits);
    EXPECT_TRUE(pendingPayloads(*spool).empty());
    EXPECT_EQ(0u, spool->losses().records);
    EXPECT_EQ(0u, spool->losses().bytes);
    EXPECT_EQ(0u, spool->losses().segments);
    EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace lxfb::spooltest

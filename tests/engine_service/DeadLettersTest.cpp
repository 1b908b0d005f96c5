// The dead-letter file: its bound, its mode, and what happens when it
// cannot be written.
#include <sys/stat.h>

#include <cerrno>

#include "DeadLetters.h"
#include "EngineServiceFixture.h"
#include "FaultyFileLayer.h"
#include "RetryFile.h"
#include "RetryQueue.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

class DeadLettersTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        openLog();
        mkdir((root.engineDir() + "/workdir").c_str(), 0700);
    }
    std::string file() const { return root.engineDir() + "/workdir/dead-letters"; }
    std::vector<std::string> modules() const {
        std::vector<std::string> letters, names;
        EXPECT_TRUE(decodeRetryFile(readFile(file()), letters));
        for (const std::string& letter : letters) {
            FbFeedBack record;
            record.ParseFromString(letter);
            names.push_back(record.module_name());
        }
        return names;
    }
    std::vector<std::string> reasonLines() const {
        std::vector<std::string> lines;
        std::string text = readFile(root.engineDir() + "/workdir/dead-letters.reasons");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    static FbFeedBack letter(const std::string& name, size_t blobBytes = 0) {
        FbFeedBack record;
        record.set_module_name(name);
        if (blobBytes > 0) record.set_blob_data(std::string(blobBytes, 'b'));
        return record;
    }
};

TEST_F(DeadLettersTest, TheOldestMakeRoomAndTheFileStaysWithinItsBound) {
    const size_t quarter = kDeadLetterMaxBytes / 4;
    for (const char* name : {"1", "2", "3", "4", "5"})
        EXPECT_TRUE(addDeadLetter(letter(name, quarter), 3, -10));
    EXPECT_EQ(modules(), (std::vector<std::string>{"3", "4", "5"}));
    struct stat info {};
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    EXPECT_LE(static_cast<size_t>(info.st_size), kDeadLetterMaxBytes);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(g_FBEDeadLetterCount.load(), 5u);
    EXPECT_EQ(logCount("addDeadLetter dropped the 1 oldest dead letters"), 2u);
    // One reason per letter kept, in the same order.
    const std::vector<std::string> reasons = reasonLines();
    ASSERT_EQ(reasons.size(), 3u);
    for (size_t i = 0; i < reasons.size(); ++i)
        EXPECT_NE(reasons[i].find("\t-10\t3\t" + std::to_string(i + 3) +
                                  "\tthe engine refuses the record as invalid"),
                  std::string::npos)
            << reasons[i];

    EXPECT_TRUE(addDeadLetter(letter("huge", kDeadLetterMaxBytes), 3, -10))
        << "it leaves the queue";
    EXPECT_EQ(modules(), (std::vector<std::string>{"3", "4", "5"})) << "but is not kept";
    EXPECT_EQ(g_FBEDroppedCount.load(), 1u);
    EXPECT_EQ(logCount("addDeadLetter record of huge refused 3 times is too large for"), 1u);
}

// A dead letter that cannot be written is not lost: the record stays queued
// and collects three strikes again before the next try.
TEST_F(DeadLettersTest, ALetterThatCannotBeWrittenStaysQueued) {
    lxtest::FaultyFileLayer faults;
    ScopedFileLayer layer(faults);
    faults.failAlways(lxtest::FileCall::kOpenAt, ENOSPC);
    QueuedRecord* entry = new QueuedRecord;
    entry->record = letter("stuck");
    entry->record.set_file_path(root.root() + "/gone");
    entry->refusedBefore = true;
    entry->strikes = kPoisonStrikes - 1;
    requeueRefused(entry, -11);
    EXPECT_FALSE(fileExists(file()));
    EXPECT_EQ(g_FBEDeadLetterCount.load(), 0u);
    ASSERT_EQ(g_FBEErrorQueue.size(), 1u);
    QueuedRecord* again = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(again));
    EXPECT_EQ(again->strikes, 0u);
    delete again;
    EXPECT_EQ(logCount("addDeadLetter can not write " + file()), 1u);
}

// Put back by a host tool (the file renamed): the next start-up adds them
// to the retry file, behind what was kept there, and queues them.
TEST_F(DeadLettersTest, PutBackLettersJoinTheRetryQueueAtTheNextStartUp) {
    for (const char* name : {"dead-1", "dead-2"}) ASSERT_TRUE(addDeadLetter(letter(name), 3, -11));
    const std::string retry = root.engineDir() + "/workdir/retry-queue";
    writeFile(retry, encodeRetryFile({letter("kept").SerializeAsString()}), 0600);
    ASSERT_EQ(rename(file().c_str(), (file() + ".requeue").c_str()), 0);
    restoreRetryQueue();
    std::vector<std::string> names;
    for (QueuedRecord* entry : g_FBEErrorQueue.takeAll()) {
        names.push_back(entry->record.module_name());
        EXPECT_EQ(entry->strikes, 0u);
        delete entry;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "dead-1", "dead-2"}));
    EXPECT_FALSE(fileExists(file() + ".requeue"));
    std::vector<std::string> onDisk;
    ASSERT_TRUE(decodeRetryFile(readFile(retry), onDisk));
    EXPECT_EQ(onDisk.size(), 3u) << "on disk before the file that held them went";
    EXPECT_EQ(logCount("restoreRetryQueue put 2 dead letters back into the retry queue"), 1u);
}

}  // namespace

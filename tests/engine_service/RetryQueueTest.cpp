// The retry queue: order, bound, counter, the failing/working
// notifications, and the file that keeps records across a shut-down.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "EngineServiceFixture.h"
#include "FaultyFileLayer.h"
#include "FeedbackWrapper.h"
#include "LxUtil.h"
#include "RetryFile.h"
#include "RetryQueue.h"
#include "SendFeedback.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

// These tests check the retry queue in layers: the bounded container with plain numbers, the file
// format as bytes, then the global queue with its counters, log lines and file. Records enter
// through addFeedbackDataToQueue() or a refused send. saveRetryQueue() moves them to the file and
// restoreRetryQueue() puts them back in front of newer ones. A restored record stays tied to its
// file until retireRecord() is called for it, and the file goes with the last of them, so helpers
// that look into the queue must either put the entries back or retire them.
FbFeedBack recordNamed(const std::string& name) {
    FbFeedBack record;
    record.set_module_name(name);
    return record;
}

std::vector<std::string> namesIn(const std::vector<QueuedRecord*>& entries) {
    std::vector<std::string> names;
    for (const QueuedRecord* entry : entries) names.push_back(entry->record.module_name());
    return names;
}

// Takes everything out of the queue as leaving it for good.
std::vector<std::string> drainNames() {
    std::vector<QueuedRecord*> entries = g_FBEErrorQueue.takeAll();
    std::vector<std::string> names = namesIn(entries);
    // Deleting an entry directly would not tell the retry file that one of its records has left,
    // and the file would stay behind.
    for (QueuedRecord* entry : entries) retireRecord(entry);
    return names;
}

// The names in the queue, which is left as it was.
std::vector<std::string> queuedNames() {
    // The sized form pairs each entry with its byte size. pushFront() takes the same pairs, so the
    // byte bound still adds up after the look.
    auto entries = g_FBEErrorQueue.takeAllSized();
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first->record.module_name());
    g_FBEErrorQueue.pushFront(entries);
    return names;
}

TEST(QueueBound, DropsTheOldestForRecordsAndForBytesAndRefusesWhatNeverFits) {
    // The calls below pass the value, its size in bytes, the record limit and the byte limit.
    // Three values of 10 bytes reach the record limit at 30 bytes.
    Queue<int, Mutex> queue;
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(queue.pushBounded(i, 10, 3, 100).values.empty());
    auto dropped = queue.pushBounded(4, 10, 3, 100);
    EXPECT_EQ(dropped.values, std::vector<int>{1});
    EXPECT_EQ(dropped.forRecords, 1u);

    // A fourth value breaks the record limit, so 2 goes. The remaining 20 bytes plus 85 make 105,
    // so 3 goes too, and 10 plus 85 fit as 95.
    dropped = queue.pushBounded(5, 85, 3, 100);  // 2, 3, 4 hold 30 bytes
    EXPECT_EQ(dropped.values, (std::vector<int>{2, 3}));
    EXPECT_EQ(dropped.forRecords, 1u) << "2 for the count, 3 for the bytes";

    // 101 bytes would not fit even in an empty queue, so dropping older values could not help and
    // would lose them for nothing.
    dropped = queue.pushBounded(6, 101, 3, 100);
    EXPECT_TRUE(dropped.refused);
    EXPECT_TRUE(dropped.values.empty()) << "nothing is pushed out for it";
    EXPECT_EQ(queue.takeAll(), (std::vector<int>{4, 5}));
}

TEST(QueueOrder, PushFrontKeepsOrderAheadOfQueuedValues) {
    Queue<int, Mutex> queue;
    queue.push(3);
    queue.pushFront({{1, 0}, {2, 0}});
    int value = 0;
    std::vector<int> popped;
    while (!queue.empty() && queue.pop(value)) popped.push_back(value);
    EXPECT_EQ(popped, (std::vector<int>{1, 2, 3}));
}

class RetryQueueTest : public EngineServiceTest {
protected:
    // These tests use the queue without pluginInitialize(), so the log they read and the folder
    // for the retry file are set up here.
    void SetUp() override {
        EngineServiceTest::SetUp();
        openLog();
        mkdir(workDir().c_str(), 0700);
    }
    std::string workDir() const { return root.engineDir() + "/workdir"; }
    std::string retryFile() const { return workDir() + "/retry-queue"; }
    // Reads the file without touching the queue, so a test can compare what is on disk with what
    // is in memory.
    std::vector<std::string> namesInFile(const std::string& path) const {
        std::vector<std::string> records, names;
        EXPECT_TRUE(decodeRetryFile(readFile(path), records)) << path;
        for (const std::string& serialized : records) {
            FbFeedBack record;
            record.ParseFromString(serialized);
            names.push_back(record.module_name());
        }
        return names;
    }
};

TEST_F(RetryQueueTest, CounterStopsAtTheCeilingAndTheBoundDropsTheOldest) {
    // Two more than the queue holds, so records "0" and "1" are dropped and "2" is the first one
    // left.
    const size_t total = kRetryQueueMaxRecords + 2;
    for (size_t i = 0; i < total; ++i) addFeedbackDataToQueue(recordNamed(std::to_string(i)));
    EXPECT_EQ(g_FBECount, 20049u);
    EXPECT_EQ(g_FBEErrorQueue.size(), kRetryQueueMaxRecords);
    EXPECT_EQ(g_FBEDroppedCount.load(), 2u);
    EXPECT_EQ(logCount("save feedback data, current num 20049"), 1u);
    EXPECT_EQ(logCount("save feedback data, current num 20050"), 0u);
    EXPECT_EQ(logCount("addFeedbackDataToQueue retry queue full, dropped the oldest record"), 2u);
    QueuedRecord* first = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(first));
    EXPECT_EQ(first->record.module_name(), "2");
    // A popped entry belongs to the caller. This one never came from a retry file, so no file is
    // waiting for it.
    delete first;

    // Counting down from 0 must leave 0, or the number of queued records would stop making sense.
    g_FBECount = 0;
    countPoppedRecord();
    EXPECT_EQ(g_FBECount, 0u) << "never below 0";
}

TEST_F(RetryQueueTest, ByteBoundKeepsTheCounterInStep) {
    FbFeedBack record;
    // The blob alone is half of the bound and its encoding adds a few bytes, so two such records
    // never fit together. Each add after the first pushes out the one before: 3 added, 2 dropped,
    // 1 left.
    record.set_blob_data(std::string(kRetryQueueMaxBytes / 2, 'x'));
    for (int i = 0; i < 3; ++i) addFeedbackDataToQueue(record);
    EXPECT_EQ(g_FBEErrorQueue.size(), 1u);
    EXPECT_EQ(g_FBECount, 1u);
    EXPECT_EQ(g_FBEDroppedCount.load(), 2u);
}

TEST_F(RetryQueueTest, ARecordLargerThanTheBoundIsRefusedAndTheQueueKept) {
    for (const char* name : {"a", "b"}) addFeedbackDataToQueue(recordNamed(name));
    FbFeedBack huge = recordNamed("huge");
    // The blob fills the whole bound by itself, and the name and encoding take the record past it.
    huge.set_blob_data(std::string(kRetryQueueMaxBytes, 'x'));
    addFeedbackDataToQueue(huge);
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g_FBECount, 2u);
    // A refused record counts as dropped, just like one pushed out by a newer record.
    EXPECT_EQ(g_FBEDroppedCount.load(), 1u);
    EXPECT_EQ(logCount("addFeedbackDataToQueue record refused: a record of"), 1u);
}

TEST_F(RetryQueueTest, FailingAndWorkingAreEachToldOnce) {
    bringUpEngine();
    FbFeedBack record = recordNamed("r");
    // Sets the engine's answer and sends once. A notification marks a change of state: the answers
    // no, yes, yes, no, no, yes give 1213, 1212 and 1213.
    auto sendWith = [&](bool accepted) {
        root.setScript(accepted ? EngineScript() : EngineScript().refuse("LX_FB_sendFbData"));
        sendFeedBack(record);
    };
    sendWith(false);
    EXPECT_TRUE(NotificationLog::codes().empty()) << "no 1212 before the first success";
    sendWith(true);
    sendWith(true);
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1213});
    sendWith(false);
    EXPECT_EQ(NotificationLog::codes(), (std::vector<int>{1213, 1212}));
    sendWith(false);
    EXPECT_EQ(NotificationLog::codes(), (std::vector<int>{1213, 1212}));
    sendWith(true);
    EXPECT_EQ(NotificationLog::codes(), (std::vector<int>{1213, 1212, 1213}));
}

TEST_F(RetryQueueTest, ARecordWhoseFileIsGoneDoesNotReportFeedbackAsFailing) {
    bringUpEngine();
    FbFeedBack working = recordNamed("working");
    // This success has to come first. Until one send has worked no failure is reported, and the
    // check below would then pass without proving anything.
    sendFeedBack(working);
    // The engine refuses the record's file, not the send. That is a fault of this one record, so
    // it is queued without 1212.
    root.setScript(EngineScript().refuse("LX_FB_addFbData", "kind=4"));
    FbFeedBack vanished = recordNamed("vanished");
    vanished.set_file_path(root.root() + "/no-such-report");
    sendFeedBack(vanished);
    EXPECT_EQ(NotificationLog::codes(), std::vector<int>{1213});
    ASSERT_EQ(g_FBEErrorQueue.size(), 1u);
}

std::string validFile(const std::vector<std::string>& names) {
    std::vector<std::string> records;
    for (const auto& name : names) records.push_back(recordNamed(name).SerializeAsString());
    return encodeRetryFile(records);
}

TEST(RetryFile, RoundTripAndDamage) {
    const std::string good = validFile({"a", "b"});
    std::vector<std::string> records;
    ASSERT_TRUE(decodeRetryFile(good, records));
    ASSERT_EQ(records.size(), 2u);

    auto withByte = [&](size_t at, char value) {
        std::string copy = good;
        copy[at] = value;
        return copy;
    };
    // The changed bytes follow the file's layout: the magic at the start, the version at byte 8,
    // the record count in bytes 12 to 15 and the first record's length from byte 16. `kept` is the
    // number of whole records that can still be read before the damage.
    const struct {
        const char* name;
        std::string bytes;
        size_t kept;
    } damaged[] = {
        {"empty", "", 0},
        {"short header", good.substr(0, 10), 0},
        {"wrong magic", withByte(0, 'X'), 0},
        {"unknown version", withByte(8, 2), 0},
        {"count beyond the bound", good.substr(0, 12) + std::string("\xff\xff\xff\x7f", 4), 0},
        {"record longer than the file", withByte(16, 0x7f), 0},
        {"truncated second record", good.substr(0, good.size() - 1), 1},
        {"trailing bytes", good + "z", 2},
    };
    for (const auto& d : damaged) {
        // The same vector is used for each case, so decodeRetryFile() must empty it first: the
        // "empty" case expects 0 although two records were in it.
        EXPECT_FALSE(decodeRetryFile(d.bytes, records)) << d.name;
        EXPECT_EQ(records.size(), d.kept) << d.name;
    }
}

TEST_F(RetryQueueTest, SavedRecordsComeBackInFrontAndTheFileStaysUntilTheyLeave) {
    for (const char* name : {"first", "second"}) addFeedbackDataToQueue(recordNamed(name));
    saveRetryQueue();
    EXPECT_TRUE(g_FBEErrorQueue.empty());
    EXPECT_EQ(g_FBECount, 0u);
    struct stat info {};
    ASSERT_EQ(stat(retryFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Queued before the restore, so that the order below shows the saved records going ahead of
    // one that was already waiting.
    addFeedbackDataToQueue(recordNamed("newer"));
    restoreRetryQueue();
    EXPECT_EQ(g_FBECount, 3u);
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"first", "second", "newer"}));
    EXPECT_EQ(namesInFile(retryFile()), (std::vector<std::string>{"first", "second"}))
        << "a host killed now finds them again";

    QueuedRecord* first = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(first));
    // The file held two records, so this leaves one outstanding and the file has to stay.
    retireRecord(first);  // handed to the engine, say
    EXPECT_TRUE(fileExists(retryFile())) << "\"second\" is still only in memory and in the file";
    QueuedRecord* second = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(second));
    retireRecord(second);
    EXPECT_FALSE(fileExists(retryFile())) << "gone with the last of its records";
    // "newer" was never saved, so it does not keep the file alive: the file is gone while this
    // record is still queued.
    EXPECT_EQ(drainNames(), std::vector<std::string>{"newer"});
}

// Every way the save can fail before the rename leaves the records queued,
// in order, with one level-3 line saying how many; a later save keeps them.
TEST_F(RetryQueueTest, RecordsStayQueuedWhenTheFileCannotBeWritten) {
    lxtest::FaultyFileLayer faults;
    ScopedFileLayer layer(faults);
    for (const char* name : {"one", "two"}) addFeedbackDataToQueue(recordNamed(name));
    const struct {
        lxtest::FileCall call;
        int error;
    } cases[] = {
        {lxtest::FileCall::kOpenDirectory, EACCES},  // a folder that cannot be used
        {lxtest::FileCall::kOpenAt, EACCES},         // a folder that cannot be written
        {lxtest::FileCall::kWrite, ENOSPC},         {lxtest::FileCall::kFsyncFile, EIO},
        {lxtest::FileCall::kRename, EIO},
    };
    for (const auto& c : cases) {
        faults.failAlways(c.call, c.error);
        saveRetryQueue();
        EXPECT_EQ(queuedNames(), (std::vector<std::string>{"one", "two"})) << fileCallName(c.call);
        EXPECT_EQ(g_FBECount, 2u) << fileCallName(c.call);
        EXPECT_FALSE(fileExists(retryFile())) << fileCallName(c.call);
    }
    EXPECT_EQ(logCount("saveRetryQueue can not keep 2 queued records in " + retryFile()), 5u);
    faults.clear();
    restoreRetryQueue();  // a later start-up: nothing to read, the records are here
    saveRetryQueue();
    EXPECT_TRUE(g_FBEErrorQueue.empty());
    EXPECT_EQ(namesInFile(retryFile()), (std::vector<std::string>{"one", "two"}));
}

// The folder's fsync failed after the rename: the file holds the records,
// perhaps not for good, so they stay queued as records of that file.
TEST_F(RetryQueueTest, AnUncertainSaveKeepsTheRecordsWithoutQueueingThemTwice) {
    lxtest::FaultyFileLayer faults;
    ScopedFileLayer layer(faults);
    for (const char* name : {"one", "two"}) addFeedbackDataToQueue(recordNamed(name));
    // This step comes after the rename, so unlike the failures above it leaves a complete file
    // under the final name.
    faults.failAt(lxtest::FileCall::kFsyncFolder, EIO);
    saveRetryQueue();
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"one", "two"}));
    ASSERT_TRUE(fileExists(retryFile()));
    // Reading the file here would queue each record a second time and make four of them.
    restoreRetryQueue();
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"one", "two"})) << "not read again";
    // Draining retires both as records of the file, and the file is removed with the second.
    EXPECT_EQ(drainNames(), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(fileExists(retryFile()));
}

TEST_F(RetryQueueTest, DamagedFilesAreSetAsideUnderNumberedNamesAndTheOldestGo) {
    const std::string good = validFile({"kept", "lost"});
    writeFile(retryFile(), good.substr(0, good.size() - 2), 0600);
    restoreRetryQueue();
    const std::string aside = retryFile() + ".damaged.";
    EXPECT_TRUE(fileExists(aside + "1"));
    EXPECT_EQ(logCount("restoreRetryQueue retry file damaged, set aside as " + aside + "1"), 1u);
    EXPECT_EQ(queuedNames(), std::vector<std::string>{"kept"});
    EXPECT_EQ(namesInFile(retryFile()), std::vector<std::string>{"kept"}) << "written again";
    EXPECT_EQ(drainNames(), std::vector<std::string>{"kept"});

    for (int round = 2; round <= kKeptDamagedRetryFiles + 2; ++round) {
        writeFile(retryFile(), encodeRetryFile({std::string("\xff\xff\xff", 3)}), 0600);
        restoreRetryQueue();
        EXPECT_TRUE(fileExists(aside + std::to_string(round))) << round;
        EXPECT_TRUE(g_FBEErrorQueue.empty());
        EXPECT_FALSE(fileExists(retryFile()));
    }
    for (int gone = 1; gone <= 2; ++gone) {
        EXPECT_FALSE(fileExists(aside + std::to_string(gone)));
        EXPECT_EQ(
            logCount("removed " + aside + std::to_string(gone) + ", the oldest damaged retry file"),
            1u);
    }
    for (int round = 3; round <= kKeptDamagedRetryFiles + 2; ++round)
        EXPECT_TRUE(fileExists(aside + std::to_string(round))) << round;
}

}  // namespace

// The retry queue: order, bound, counter, the failing/working
// notifications, and the file that keeps records across a shut-down.
#include <sys/stat.h>

#include <cstring>

#include "EngineServiceFixture.h"
#include "FeedbackWrapper.h"
#include "LxUtil.h"
#include "RetryQueue.h"
#include "SendFeedback.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

FbFeedBack recordNamed(const std::string& name) {
    FbFeedBack record;
    record.set_module_name(name);
    return record;
}

std::vector<std::string> drainNames() {
    std::vector<std::string> names;
    for (FbFeedBack* record : g_FBEErrorQueue.takeAll()) {
        names.push_back(record->module_name());
        delete record;
    }
    return names;
}

TEST(QueueBound, DropsTheOldestForRecordsAndForBytes) {
    Queue<int, Mutex> queue;
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(queue.pushBounded(i, 10, 3, 100).values.empty());
    auto dropped = queue.pushBounded(4, 10, 3, 100);
    EXPECT_EQ(dropped.values, std::vector<int>{1});
    EXPECT_EQ(dropped.forRecords, 1u);

    dropped = queue.pushBounded(5, 85, 3, 100);  // 2, 3, 4 hold 30 bytes
    EXPECT_EQ(dropped.values, (std::vector<int>{2, 3}));
    EXPECT_EQ(dropped.forRecords, 1u) << "2 for the count, 3 for the bytes";
    EXPECT_EQ(queue.takeAll(), (std::vector<int>{4, 5}));

    EXPECT_TRUE(queue.pushBounded(6, 500, 3, 100).values.empty()) << "one oversized record stays";
    EXPECT_EQ(queue.size(), 1u);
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

class RetryQueueTest : public EngineServiceTest {};

TEST_F(RetryQueueTest, CounterStopsAtTheCeilingAndTheBoundDropsTheOldest) {
    openLog();
    const size_t total = kRetryQueueMaxRecords + 2;
    for (size_t i = 0; i < total; ++i) addFeedbackDataToQueue(recordNamed(std::to_string(i)));
    EXPECT_EQ(g_FBECount, 20049u);
    EXPECT_EQ(g_FBEErrorQueue.size(), kRetryQueueMaxRecords);
    EXPECT_EQ(g_FBEDroppedCount.load(), 2u);
    EXPECT_EQ(logCount("save feedback data, current num 20049"), 1u);
    EXPECT_EQ(logCount("save feedback data, current num 20050"), 0u);
    EXPECT_EQ(logCount("addFeedbackDataToQueue retry queue full, dropped the oldest record"), 2u);
    FbFeedBack* first = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(first));
    EXPECT_EQ(first->module_name(), "2");
    delete first;

    g_FBECount = 0;
    countPoppedRecord();
    EXPECT_EQ(g_FBECount, 0u) << "never below 0";
}

TEST_F(RetryQueueTest, ByteBoundKeepsTheCounterInStep) {
    const std::string big(kRetryQueueMaxBytes / 2, 'x');
    FbFeedBack record;
    record.set_blob_data(big);
    for (int i = 0; i < 3; ++i) addFeedbackDataToQueue(record);
    EXPECT_EQ(g_FBEErrorQueue.size(), 1u);
    EXPECT_EQ(g_FBECount, 1u);
    EXPECT_EQ(g_FBEDroppedCount.load(), 2u);
}

TEST_F(RetryQueueTest, FailingAndWorkingAreEachToldOnce) {
    bringUpEngine();
    FbFeedBack record = recordNamed("r");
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
    sendWith(false);
    EXPECT_EQ(NotificationLog::codes(), (std::vector<int>{1213, 1212}));
    sendWith(true);
    EXPECT_EQ(NotificationLog::codes(), (std::vector<int>{1213, 1212, 1213}));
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
        EXPECT_FALSE(decodeRetryFile(d.bytes, records)) << d.name;
        EXPECT_EQ(records.size(), d.kept) << d.name;
    }
}

TEST_F(RetryQueueTest, SavedRecordsComeBackInFrontAndTheFileGoes) {
    openLog();
    const std::string file = root.engineDir() + "/workdir/retry-queue";
    mkdir((root.engineDir() + "/workdir").c_str(), 0700);
    for (const char* name : {"first", "second"}) addFeedbackDataToQueue(recordNamed(name));
    saveRetryQueue();
    EXPECT_TRUE(g_FBEErrorQueue.empty());
    EXPECT_EQ(g_FBECount, 0u);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    addFeedbackDataToQueue(recordNamed("newer"));
    restoreRetryQueue();
    EXPECT_FALSE(fileExists(file));
    EXPECT_EQ(g_FBECount, 3u);
    EXPECT_EQ(drainNames(), (std::vector<std::string>{"first", "second", "newer"}));
}

TEST_F(RetryQueueTest, DamagedFileIsSetAsideKeepingTheIntactRecords) {
    openLog();
    const std::string file = root.engineDir() + "/workdir/retry-queue";
    const std::string good = validFile({"kept", "lost"});
    writeFile(file, good.substr(0, good.size() - 2), 0600);
    restoreRetryQueue();
    EXPECT_FALSE(fileExists(file));
    EXPECT_TRUE(fileExists(file + ".damaged"));
    EXPECT_EQ(logCount("restoreRetryQueue retry file damaged, set aside as " + file + ".damaged"),
              1u);
    EXPECT_EQ(drainNames(), std::vector<std::string>{"kept"});

    std::string unparsable = encodeRetryFile({std::string("\xff\xff\xff", 3)});
    writeFile(file, unparsable, 0600);
    restoreRetryQueue();
    EXPECT_TRUE(drainNames().empty());
    EXPECT_EQ(logCount("retry file damaged"), 2u);
}

}  // namespace

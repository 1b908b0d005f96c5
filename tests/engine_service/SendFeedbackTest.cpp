// One record handed to the engine: its nine properties, its data, the
// handle's life, and which refusals queue the record for retry.
#include <thread>

#include "EngineServiceFixture.h"
#include "Locks.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "LxUtil.h"
#include "PluginState.h"
#include "RetryQueue.h"
#include "ServiceThreads.h"
#include "SendFeedback.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

// The NUL goes on as a one-character string because appending the literal "\0" would add nothing.
// "1" becomes two bytes.
std::string withNul(const std::string& text) { return text + std::string(1, '\0'); }

class SendFeedbackTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        bringUpEngine();
        mark = root.journal().size();
        record.set_module_name("schema.crash");
        record.set_module_id("mod-7");
        record.set_module_version("2.4.1");
    }
    Journal sent() const { return journalSince(mark); }
    std::vector<std::pair<long long, std::string>> properties() const {
        std::vector<std::pair<long long, std::string>> out;
        for (const auto& call : callsTo(sent(), "LX_FB_setHandleProp")) {
            EXPECT_EQ(call.number("len"), static_cast<long long>(call.bytes("value").size()));
            out.emplace_back(call.number("prop"), call.bytes("value"));
        }
        return out;
    }
    FbFeedBack record;
    // Journal size at which sent() begins. SetUp takes it after bringUpEngine to leave out the
    // start-up calls, and tests that loop over cases move it forward before each send, or the
    // calls of earlier cases would be counted again.
    size_t mark = 0;
};

TEST_F(SendFeedbackTest, NinePropertiesInOrderWithTheirTexts) {
    {
        // The block ends before the send because releasing the lock is what publishes the settings
        // to senders.
        ConfigWriteLock lock;  // as the set commands change settings
        g_fbeCfg.set_product_version("10.1");
    }
    EXPECT_EQ(sendFeedBack(record), 0);
    // Compared as a whole, so a missing, extra or reordered property fails. The language is "1"
    // because neither the settings nor the record names one here.
    const std::vector<std::pair<long long, std::string>> expected = {
        {LX_FB_HANDLE_PROP_SCHEMA_ID, withNul("schema.crash")},
        {LX_FB_HANDLE_PROP_MODULE_ID, withNul("mod-7")},
        {LX_FB_HANDLE_PROP_MODULE_VER, withNul("2.4.1")},
        {LX_FB_HANDLE_PROP_PROD_ID, withNul("460")},
        {LX_FB_HANDLE_PROP_PROD_VER, withNul("10.1")},
        {LX_FB_HANDLE_PROP_PROD_PLATFORM, withNul("4865")},
        {LX_FB_HANDLE_PROP_PROD_LANG_CODE, withNul("1")},
        {LX_FB_HANDLE_PROP_OS_NAME, withNul("Mac OS")},
        {LX_FB_HANDLE_PROP_OS_VER, withNul(LxGetOsVersion())},
    };
    EXPECT_EQ(properties(), expected);
    // With the property calls filtered out, the frame of the send remains. No LX_FB_addFbData
    // appears because the record has neither blob nor path.
    EXPECT_EQ(functionNames(sent(), {"LX_FB_setHandleProp"}),
              (std::vector<std::string>{"LX_FB_createHandle", "LX_FB_sendFbData",
                                        "LX_FB_destroyHandle"}));
    const EngineCall create = callsTo(sent(), "LX_FB_createHandle")[0];
    EXPECT_EQ(create.number("in"), 0);
    EXPECT_EQ(callsTo(sent(), "LX_FB_sendFbData")[0].number("handle"), create.number("handle"));
    EXPECT_EQ(callsTo(sent(), "LX_FB_sendFbData")[0].number("flag"), 0);
    EXPECT_EQ(callsTo(sent(), "LX_FB_destroyHandle")[0].number("handle"), create.number("handle"));
    EXPECT_EQ(logCount("sendFeedBack set LX_FB_HANDLE_PROP_OS_NAME Mac OS OK"), 1u);
    EXPECT_EQ(logCount("sendFeedBack send feedback OK"), 1u);
}

TEST_F(SendFeedbackTest, ProductIdAndLanguageRules) {
    struct Case {
        const char* name;
        bool settingsLang;
        int langCode;
        bool recordLang;
        std::string expected;
    };
    // Presence decides, not value: in the last row a setting of 0 is sent as "0" and falls through
    // neither to zh-CN nor to 1.
    const Case cases[] = {
        {"setting wins over the record", true, 2052, true, "2052"},
        {"record language without a setting", false, 0, true, "zh-CN"},
        {"neither gives 1", false, 0, false, "1"},
        {"setting 0 still counts", true, 0, true, "0"},
    };
    for (const auto& c : cases) {
        {
            ConfigWriteLock lock;
            g_fbeCfg.set_product_id(-17);
            // Settings outlive a turn of the loop, so the language is cleared explicitly.
            // Otherwise 2052 from the first case would win in the second.
            if (c.settingsLang) g_fbeCfg.set_product_lang_code(c.langCode);
            else g_fbeCfg.clear_product_lang_code();
        }
        if (c.recordLang) record.set_module_lang("zh-CN");
        else record.clear_module_lang();
        mark = root.journal().size();
        EXPECT_EQ(sendFeedBack(record), 0);
        auto props = properties();
        // Index 6 below is the language and 3 the product ID, by the order pinned in the first
        // test. The value -17 shows that the ID is written with its sign.
        ASSERT_EQ(props.size(), 9u);
        EXPECT_EQ(props[6].second, withNul(c.expected)) << c.name;
        EXPECT_EQ(props[3].second, withNul("-17"));
    }
}

TEST_F(SendFeedbackTest, AbsentRecordFieldsAreEmptyTexts) {
    record.Clear();
    EXPECT_EQ(sendFeedBack(record), 0);
    auto props = properties();
    ASSERT_EQ(props.size(), 9u);
    // Indexes 0 to 2 come from the record, 4 is the product version from the settings. An empty
    // text still goes out as a property of one NUL byte.
    for (int i : {0, 1, 2, 4}) EXPECT_EQ(props[i].second, std::string(1, '\0')) << i;
}

TEST_F(SendFeedbackTest, BlobAndPathAreAttachedWhenPresentAndNotEmpty) {
    // The literal is split because \xff directly followed by "data" would take the hex digits d
    // and a into the escape. The length 6 keeps the leading NUL, at which a plain C string would
    // end.
    const std::string blob(
        "\x00\xff"
        "data",
        6);
    struct Case {
        bool hasBlob;
        std::string blob;
        bool hasPath;
        std::string path;
        std::vector<std::pair<long long, std::string>> attached;
    };
    // The blob goes first, as its bare bytes; the path follows with its NUL. A field that is
    // present but empty counts as absent.
    const Case cases[] = {
        {true,
         blob,
         true,
         "/tmp/report.zip",
         {{LX_FB_DATA_BLOB_DONE, blob}, {LX_FB_DATA_FPATH, withNul("/tmp/report.zip")}}},
        {true, blob, false, "", {{LX_FB_DATA_BLOB_DONE, blob}}},
        {false, "", true, "/p", {{LX_FB_DATA_FPATH, withNul("/p")}}},
        {true, "", true, "", {}},
        {false, "", false, "", {}},
    };
    for (const auto& c : cases) {
        record.clear_blob_data();
        record.clear_file_path();
        if (c.hasBlob) record.set_blob_data(c.blob);
        if (c.hasPath) record.set_file_path(c.path);
        mark = root.journal().size();
        EXPECT_EQ(sendFeedBack(record), 0);
        std::vector<std::pair<long long, std::string>> attached;
        for (const auto& call : callsTo(sent(), "LX_FB_addFbData")) {
            EXPECT_EQ(call.number("len"), static_cast<long long>(call.bytes("value").size()));
            attached.emplace_back(call.number("kind"), call.bytes("value"));
        }
        EXPECT_EQ(attached, c.attached) << c.blob.size() << " " << c.path;
    }
}

TEST_F(SendFeedbackTest, RefusalsQueueOnlyForBlobPathAndSend) {
    record.set_blob_data("bytes");
    record.set_file_path("/var/report");
    struct Case {
        EngineScript script;
        bool queued;
        bool destroyed;
        std::string line;
    };
    // Rows follow the order of the calls within a send: a failure before any data is attached does
    // not queue the record, one from the blob onwards does. In the second row creation fails yet
    // leaves a handle, which must be destroyed; in the first there is none.
    const Case cases[] = {
        {EngineScript().refuse("LX_FB_createHandle", "", -11), false, false,
         "sendFeedBack create handle failed -11"},
        {EngineScript().line("fail LX_FB_createHandle status=-12 keep_handle"), false, true,
         "sendFeedBack create handle failed -12"},
        {EngineScript().refuse("LX_FB_setHandleProp", "prop=7", -13), false, true,
         "sendFeedBack set LX_FB_HANDLE_PROP_MODULE_ID mod-7 failed -13"},
        {EngineScript().refuse("LX_FB_addFbData", "kind=1", -14), true, true,
         "sendFeedBack set LX_FB_DATA_BLOB_DONE bytes failed -14"},
        {EngineScript().refuse("LX_FB_addFbData", "kind=4", -15), true, true,
         "sendFeedBack set LX_FB_DATA_FPATH /var/report failed -15"},
        {EngineScript().refuse("LX_FB_sendFbData", "", -16), true, true,
         "sendFeedBack sendFbData failed -16"},
    };
    // Counts down by one per row, from -11 to -16, so the rows must stay in step with the statuses
    // in their scripts.
    int status = -11;
    for (const auto& c : cases) {
        root.setScript(c.script);
        mark = root.journal().size();
        // Queued records stay from row to row, hence the relative check; three are waiting after
        // the last row.
        const size_t queuedBefore = g_FBEErrorQueue.size();
        EXPECT_EQ(sendFeedBack(record), status) << c.line;
        EXPECT_EQ(g_FBEErrorQueue.size(), queuedBefore + (c.queued ? 1 : 0)) << c.line;
        EXPECT_EQ(callsTo(sent(), "LX_FB_destroyHandle").size(), c.destroyed ? 1u : 0u) << c.line;
        EXPECT_EQ(logCount(c.line), 1u) << c.line;
        --status;
    }
    QueuedRecord* queued = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(queued));
    EXPECT_EQ(queued->record.SerializeAsString(), record.SerializeAsString()) << "queued whole";
    delete queued;
}

TEST_F(SendFeedbackTest, BeforeTheContextExistsTheRecordWaitsWithoutAnEngineCall) {
    setEngineContextReadyForTesting(false);
    EXPECT_EQ(sendFeedBack(record), kNoContextStatus) << "the engine has not taken it";
    EXPECT_EQ(logCount("sendFeedBack create handle failed -3"), 1u);
    EXPECT_TRUE(sent().empty()) << "the engine is not asked";
    EXPECT_TRUE(NotificationLog::codes().empty());
    ASSERT_EQ(g_FBEErrorQueue.size(), 1u);
    QueuedRecord* queued = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(queued));
    EXPECT_EQ(queued->record.SerializeAsString(), record.SerializeAsString());
    // Waiting for the context is not a refusal by the engine, so the flag stays false.
    EXPECT_FALSE(queued->refusedBefore);
    delete queued;
}

TEST_F(SendFeedbackTest, RefusedPathIsRetriedWithBothOnANewHandle) {
    record.set_blob_data("bytes");
    record.set_file_path("/var/report");
    // nth counts the LX_FB_addFbData calls: the blob is call 1 and the path call 2, which is
    // refused. The retry makes calls 3 and 4, so it passes under the same script.
    root.setScript(EngineScript().refuse("LX_FB_addFbData", "kind=4 nth=2"));
    EXPECT_NE(sendFeedBack(record), 0);
    QueuedRecord* queued = nullptr;
    ASSERT_TRUE(g_FBEErrorQueue.pop(queued));
    mark = root.journal().size();
    EXPECT_EQ(sendFeedBack(queued->record), 0);
    delete queued;
    Journal retry = sent();
    auto data = callsTo(retry, "LX_FB_addFbData");
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].bytes("value"), "bytes");
    EXPECT_EQ(data[1].bytes("value"), withNul("/var/report"));
    auto handles = callsTo(root.journal(), "LX_FB_createHandle");
    EXPECT_NE(handles.back().number("handle"), handles[handles.size() - 2].number("handle"));
}

TEST_F(SendFeedbackTest, NoPluginLockIsHeldDuringTheSend) {
    root.setScript(EngineScript().line("delay LX_FB_sendFbData 400"));
    std::thread sender([this] { sendFeedBack(record); });
    // The ninth property is journaled just before the send starts its pause.
    waitForJournal(root.journalPath(), [this](const Journal&) {
        return callsTo(sent(), "LX_FB_setHandleProp").size() == 9;
    });
    // A try for the write lock fails while another thread holds it for reading or writing, so 0
    // means the sender holds neither.
    EXPECT_EQ(pthread_rwlock_trywrlock(&g_rwlock_config), 0);
    pthread_rwlock_unlock(&g_rwlock_config);
    // This waits instead of trying. Had the sender held the mutex, lock() would return only after
    // the send, and the check below would find that send in the journal.
    EXPECT_EQ(g_FBEQueueMutex.lock(), 0);
    g_FBEQueueMutex.unlock();
    EXPECT_TRUE(callsTo(sent(), "LX_FB_sendFbData").empty()) << "the send was still in progress";
    sender.join();
}

// A plain TEST without the fixture, so no engine is brought up. Unlike a missing context, a
// missing engine does not leave the record waiting for a retry.
TEST(SendFeedbackWithoutEngine, FailsWithoutQueueing) {
    ASSERT_EQ(g_fbe, nullptr);
    FbFeedBack record;
    EXPECT_EQ(sendFeedBack(record), 20001);
    EXPECT_TRUE(g_FBEErrorQueue.empty());
}

}  // namespace

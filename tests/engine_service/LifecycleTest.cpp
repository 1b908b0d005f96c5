// Start-up and shut-down as a whole: the failing steps with their lines,
// shut-down after a half-way start-up, the engine calls at finalize, the
// retry queue kept across a shut-down (in one process and in two, and when
// the host is killed), and records sent before the engine context exists.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Boundary.h"
#include "EngineServiceFixture.h"
#include "FaultyFileLayer.h"
#include "ForkedChild.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "Lifecycle.h"
#include "LxLogging.h"
#include "LxPlugin.h"
#include "LxUtilTesting.h"
#include "PluginState.h"
#include "RetryFile.h"
#include "RetryQueue.h"
#include "SendFeedback.h"
#include "ServiceThreads.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

// These tests drive the plugin through pluginInitialize(), sendFeedBack() and pluginFinalize()
// against a recording engine, and judge it by the engine's journal, the log and the retry file.
// Initialization returns while a worker thread is still bringing the engine up, so tests wait for
// a journal entry or a log line before they rely on that work. Refused records go to the global
// retry queue, which finalize writes to a file and the next start-up reads back. A script must be
// set before the calls it is to affect, and the journal cleared before a wait that should count
// new calls alone.
class LifecycleTest : public EngineServiceTest {
protected:
    std::string confFile() const { return root.confDir() + "/LxFeedBack.conf.plist"; }
    std::string retryFile() const { return root.engineDir() + "/workdir/retry-queue"; }
    // pluginInitialize() can return 0 before the engine is up, so its result alone does not show
    // that the service runs.
    void waitForServiceStart() {
        waitForJournal(root.journalPath(), [](const Journal& journal) {
            return !callsTo(journal, "LX_FB_startService").empty();
        });
    }
    // The module name is the record's tag: it reaches the engine as the schema id, where
    // sentSchemas() picks it up.
    static FbFeedBack recordNamed(const std::string& name) {
        FbFeedBack record;
        record.set_module_name(name);
        return record;
    }
    // Starts with every send refused and queues one record, the monitor
    // stopped so that it does not retry it.
    void startAndQueueARefusedRecord(const std::string& name) {
        root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
        ASSERT_EQ(pluginInitialize(), 0);
        waitForServiceStart();
        // Asked for once LX_FB_startService is in the journal, so the bring-up has got that far
        // before the stop.
        requestServiceStop();
        FbFeedBack record = recordNamed(name);
        sendFeedBack(record);
    }
    // Starts afresh with every send accepted, waits until `sends` records
    // went out, and finalizes.
    void restartUntilSent(size_t sends) {
        root.setScript(EngineScript());
        // Calls from the run before must not count towards `sends`, or the wait could end before
        // anything was sent again.
        root.clearJournal();
        ASSERT_EQ(pluginInitialize(), 0);
        waitForJournal(root.journalPath(), [&](const Journal& journal) {
            return callsTo(journal, "LX_FB_sendFbData").size() >= sends;
        });
        pluginFinalize();
    }
    std::vector<std::string> sentSchemas() const {
        std::vector<std::string> names;
        for (const auto& call : callsTo(root.journal(), "LX_FB_setHandleProp"))
            if (call.number("prop") == LX_FB_HANDLE_PROP_SCHEMA_ID) {
                std::string value = call.bytes("value");
                // The value carries one byte after the name, so five bytes for "kept" become the
                // four that are compared.
                names.push_back(value.substr(0, value.size() - 1));
            }
        return names;
    }
};

TEST_F(LifecycleTest, StartsAndStopsWithEveryEngineCallInOrder) {
    ASSERT_EQ(pluginInitialize(), 0);
    waitForServiceStart();
    EXPECT_EQ(g_serviceStopped.load(), 0);
    EXPECT_NE(g_fbeThread, nullptr);
    EXPECT_NE(g_fbeErrorThread, nullptr);
    const size_t mark = root.journal().size();
    pluginFinalize();
    EXPECT_EQ(functionNames(journalSince(mark)),
              (std::vector<std::string>{"LX_FB_stopService", "LX_FB_freeCtx", "LX_FB_uninitEng"}));
    EXPECT_EQ(g_fbe, nullptr);
    EXPECT_EQ(g_phCtx.load(), nullptr);
    EXPECT_EQ(g_fbeThread, nullptr);
    EXPECT_EQ(g_fbeErrorThread, nullptr);
    EXPECT_EQ(g_debugLogContext, nullptr);
    for (const char* line : {"LxPluginInitialize Enter...", "LxPluginInitialize OK...",
                             "startFbeService start service OK", "LxPluginFinalize Enter...",
                             "stopFbeService stop service result 0", "stopFbeService free context",
                             "LxPluginFinalize will release FBE", "LxPluginFinalize FBE out"})
        EXPECT_EQ(logCount(line), 1u) << line;
}

TEST_F(LifecycleTest, FailingStepsReturn20001WithTheirLine) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string line;
        bool engineLoaded;
        bool workerStarted = false;
    };
    const std::string engine = root.engineDir() + "/liblxfbeng.so";
    const Case cases[] = {
        {"settings missing", [&] { std::remove(confFile().c_str()); },
         "LxPluginInitialize config file is missing", false},
        {"settings invalid", [&] { writeFile(confFile(), "not a property list"); },
         "LxPluginInitialize config file is invalid", false},
        {"engine missing", [&] { std::remove(engine.c_str()); },
         "loadFBELibrary can not stat the fbe path :" + root.engineDir() + "/liblxfbeng0.so",
         false},
        {"GUID not made", [&] { root.setScript(EngineScript().refuse("LX_FB_genGuid", "", -21)); },
         "genGuid gen guid failed -21", true},
        {"proxy monitor not started", [] { LxProxyFailNextStartForTesting(); },
         "LxPluginInitialize startMonitorProxy failed!", true},
        // A thread that cannot be made throws; the export's boundary turns
        // that into 20001 with the reason.
        {"worker thread not made", [] { LxThreadFailStartForTesting(0); },
         "LxPluginInitialize failed: fail to pthread_create", true},
        {"monitor thread not made", [] { LxThreadFailStartForTesting(1); },
         "LxPluginInitialize failed: fail to pthread_create", true, true},
    };
    for (const auto& c : cases) {
        root.writeFeedbackConf(PlistDict().set("fbe_cert", certificatePath()));
        root.installEngine(recordingEnginePath());
        root.setScript(EngineScript());
        std::remove((root.engineDir() + "/guid").c_str());
        c.prepare();
        const size_t linesBefore = logCount(c.line);
        EXPECT_EQ(callAtBoundary("LxPluginInitialize", [] { return pluginInitialize(); }),
                  LXP_FAILED)
            << c.name;
        LxThreadFailStartForTesting(-1);
        EXPECT_EQ(logCount(c.line), linesBefore + 1) << c.name;
        EXPECT_EQ(g_fbe != nullptr, c.engineLoaded) << c.name;
        EXPECT_EQ(g_fbeThread != nullptr, c.workerStarted) << c.name;
        EXPECT_EQ(g_fbeErrorThread, nullptr) << c.name;
        EXPECT_EQ(g_serviceStopped.load(), 1) << c.name;
        pluginFinalize();
        EXPECT_EQ(g_fbe, nullptr) << c.name;
        EXPECT_EQ(logCount("LxPluginFinalize Enter..."), static_cast<size_t>(&c - cases + 1));
    }
}

// The log is written by a thread of its own; a failed start-up waits for
// it, so the reason is in the file when the host looks.
TEST_F(LifecycleTest, AFailedStartUpHasItsReasonInTheFileWhenItReturns) {
    std::remove(confFile().c_str());
    ASSERT_EQ(pluginInitialize(), LXP_FAILED);
    EXPECT_NE(readFile(root.logPath()).find("LxPluginInitialize config file is missing"),
              std::string::npos)
        << "read without waiting for the log's writer";
}

// What the unload-time finalize throws stays inside the library, and says so.
TEST_F(LifecycleTest, AFinalizeThatThrowsAtUnloadIsCaughtAndLogged) {
    ASSERT_EQ(pluginInitialize(), 0);
    waitForServiceStart();
    {
        // Finalize's own write lock is refused to a thread that holds it.
        ConfigWriteLock held;
        finalizeIfStarted();
    }
    EXPECT_NE(
        readFile(root.logPath()).find("LxPluginFinalize failed at unload: fail to get the lock"),
        std::string::npos);
    pluginFinalize();
}

TEST_F(LifecycleTest, MissingServiceSettingsLeaveTheSignatureCheckOn) {
    std::remove((root.confDir() + "/ObrixService.conf.plist").c_str());
    EXPECT_EQ(pluginInitialize(), LXP_FAILED) << "the recording engine without a trusted signature";
    // The field is unset and still reads true: the default is to check, so a missing settings file
    // cannot switch the check off.
    EXPECT_FALSE(g_ObrixGenCfg.has_protect_obrix_self());
    EXPECT_TRUE(g_ObrixGenCfg.protect_obrix_self());
    const std::string engine = root.engineDir() + "/liblxfbeng.so";
    EXPECT_EQ(logCount("LxDlopen " + engine + " not signed"), 1u);
    EXPECT_EQ(logCount("loadFBELibrary fail to load " + engine + ": "), 1u);
    EXPECT_TRUE(root.journal().empty());
}

TEST_F(LifecycleTest, SignedEngineLoadsWithTheCheckOn) {
    if (!root.installDevelopmentAnchors()) GTEST_SKIP() << "no development signing identity";
    // The same setting that refuses the unsigned engine in the test above lets this one load, so
    // the signature makes the difference.
    root.writeServiceConf(PlistDict().set("protect_obrix_self", true));
    ASSERT_EQ(pluginInitialize(), 0);
    EXPECT_TRUE(g_ObrixGenCfg.protect_obrix_self());
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_initLog").size(), 1u);
}

TEST_F(LifecycleTest, QueuedRecordsOutliveAShutDownAndGoFirst) {
    startAndQueueARefusedRecord("kept");
    pluginFinalize();
    EXPECT_TRUE(g_FBEErrorQueue.empty());
    EXPECT_TRUE(fileExists(retryFile()));

    // Held back until the file is checked: it stays until its record is sent.
    EngineHold hold(root.root() + "/first-send");
    root.setScript(EngineScript().hold("LX_FB_createHandle", hold));
    root.clearJournal();
    ASSERT_EQ(pluginInitialize(), 0);
    ASSERT_TRUE(hold.waitUntilHeld());
    EXPECT_TRUE(fileExists(retryFile()));
    hold.release();
    waitForJournal(root.journalPath(), [](const Journal& journal) {
        return !callsTo(journal, "LX_FB_sendFbData").empty();
    });
    // The send can be in the journal before the plugin has acted on the engine's answer, so the
    // file's removal is checked after finalize.
    pluginFinalize();
    EXPECT_EQ(sentSchemas(), std::vector<std::string>{"kept"});
    EXPECT_FALSE(fileExists(retryFile()));
}

// Records that finalize could not write stay in memory: the next start-up
// in the same process sends them.
TEST_F(LifecycleTest, RecordsThatCouldNotBeSavedGoOutAfterTheNextStartUp) {
    startAndQueueARefusedRecord("unsaved");
    {
        // The faults last for this block alone: finalize meets a full disk, while the restart
        // below works on the real one.
        lxtest::FaultyFileLayer faults;
        ScopedFileLayer layer(faults);
        faults.failAlways(lxtest::FileCall::kOpenAt, ENOSPC);
        pluginFinalize();
    }
    EXPECT_FALSE(fileExists(retryFile()));
    // The queue is a global, so it outlives finalize and still holds the record when the same
    // process starts again.
    EXPECT_EQ(g_FBEErrorQueue.size(), 1u);
    EXPECT_EQ(logCount("saveRetryQueue can not keep 1 queued records"), 1u);
    restartUntilSent(1);
    EXPECT_EQ(sentSchemas(), std::vector<std::string>{"unsaved"});
}

// A host killed (SIGKILL) after a start-up restored the retry file, before
// it could stop cleanly, finds every one of those records at its next
// start-up.
TEST_F(LifecycleTest, AKilledHostLosesNoRestoredRecord) {
    // No start-up has run on this root yet, so the folder for the retry file has to be made here.
    mkdir((root.engineDir() + "/workdir").c_str(), 0700);
    std::vector<std::string> records, names;
    for (int i = 1; i <= 5; ++i) {
        names.push_back("restored-" + std::to_string(i));
        records.push_back(recordNamed(names.back()).SerializeAsString());
    }
    writeFile(retryFile(), encodeRetryFile(records), 0600);
    // With sends refused in the first process, none of the five records is delivered there, and
    // the second start-up owes all of them.
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    // The pipe tells the parent when start-up has returned. A kill before that could hit a process
    // that had not restored the file yet.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    lxtest::ForkedChild child([&] {
        const char started = pluginInitialize() == 0 ? 'y' : 'n';
        if (write(ready[1], &started, 1) != 1) return 1;
        // The child never returns from here, so no finalize or destructor gets a chance to save
        // the queue before SIGKILL.
        for (;;) pause();
    });
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    EXPECT_EQ(started, 'y');
    kill(child.pid(), SIGKILL);
    ASSERT_TRUE(child.Wait());
    close(ready[0]);
    close(ready[1]);

    restartUntilSent(5);
    std::vector<std::string> sent = sentSchemas();
    // The order is not part of this promise. Sorting lines the result up with `names`, which is in
    // sorted order from restored-1 to restored-5.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, names) << "5 of 5";
}

// What the host sends while the worker has not made the engine context yet
// waits without an engine call, and goes out once the context exists.
TEST_F(LifecycleTest, RecordsSentBeforeTheContextExistsGoOutOnceItDoes) {
    EngineHold hold(root.root() + "/init-hold");
    root.setScript(EngineScript().hold("LX_FB_initEng", hold));
    ASSERT_EQ(pluginInitialize(), 0);
    ASSERT_TRUE(hold.waitUntilHeld());
    const size_t mark = root.journal().size();
    for (const char* name : {"early-1", "early-2", "early-3"}) {
        FbFeedBack record = recordNamed(name);
        EXPECT_EQ(sendFeedBack(record), kNoContextStatus) << name;
    }
    EXPECT_EQ(journalSince(mark).size(), 0u) << "no engine call before the context exists";
    hold.release();
    waitForJournal(root.journalPath(), [](const Journal& journal) {
        return callsTo(journal, "LX_FB_sendFbData").size() >= 3;
    });
    pluginFinalize();
    const std::vector<std::string> bringUp = {
        "LX_FB_initEng",   "LX_FB_allocCtx",    "LX_FB_setCtxOpt", "LX_FB_setCtxOpt",
        "LX_FB_setCtxOpt", "LX_FB_setCtxOpt",   "LX_FB_setCtxOpt", "LX_FB_setCtxOpt",
        "LX_FB_setCtxOpt", "LX_FB_startService"};
    std::vector<std::string> expected = bringUp;
    for (int i = 0; i < 3; ++i) {
        expected.push_back("LX_FB_createHandle");
        expected.insert(expected.end(), 9, "LX_FB_setHandleProp");
        expected.push_back("LX_FB_sendFbData");
        expected.push_back("LX_FB_destroyHandle");
    }
    expected.insert(expected.end(), {"LX_FB_stopService", "LX_FB_freeCtx", "LX_FB_uninitEng"});
    EXPECT_EQ(functionNames(journalSince(mark)), expected);
    EXPECT_EQ(sentSchemas(), (std::vector<std::string>{"early-1", "early-2", "early-3"}));
    for (const auto& call : callsTo(root.journal(), "LX_FB_createHandle"))
        EXPECT_NE(call.arg("ctx"), "null");
    EXPECT_EQ(NotificationLog::codes(), (std::vector<int>{1236, 1213}))
        << "the bring-up's proxy, then working";
}

TEST_F(LifecycleTest, WithoutAContextRecordsAreKeptAndOneLineSaysSo) {
    root.setScript(EngineScript().refuse("LX_FB_allocCtx", "", -4));
    ASSERT_EQ(pluginInitialize(), 0);
    EXPECT_TRUE(root.waitForLog("fbeService no engine context"));
    const size_t mark = root.journal().size();
    FbFeedBack record = recordNamed("waiting");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(sendFeedBack(record), kNoContextStatus) << "not reported as taken";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500))
        << "no wait once the start-up has failed";
    EXPECT_EQ(journalSince(mark).size(), 0u);
    pluginFinalize();
    EXPECT_EQ(logCount("fbeService no engine context: feedback records are kept, not sent, until "
                       "the next start-up"),
              1u);
    std::vector<std::string> kept;
    ASSERT_TRUE(decodeRetryFile(readFile(retryFile()), kept));
    EXPECT_EQ(kept.size(), 1u);
}

// No context ever comes and the retry file cannot be written either: no
// send is reported as taken, and finalize counts and names what only memory
// still holds.
TEST_F(LifecycleTest, RecordsKeptNowhereAreNeverReportedAsTaken) {
    root.setScript(EngineScript().refuse("LX_FB_allocCtx", "", -16));
    ASSERT_EQ(pluginInitialize(), 0);
    EXPECT_TRUE(root.waitForLog("fbeService no engine context"));
    for (const char* name : {"lost-1", "lost-2"}) {
        FbFeedBack record = recordNamed(name);
        EXPECT_EQ(sendFeedBack(record), kNoContextStatus) << name;
    }
    {
        lxtest::FaultyFileLayer faults;
        ScopedFileLayer layer(faults);
        faults.failAlways(lxtest::FileCall::kOpenDirectory, ENOTDIR);
        pluginFinalize();
    }
    EXPECT_EQ(g_FBEUnkeptCount.load(), 2u);
    EXPECT_EQ(logCount("saveRetryQueue can not keep 2 queued records in " + retryFile()), 1u);
    EXPECT_EQ(logCount("they are lost when the process ends without another start-up (2 so far)"),
              1u);
}

// A send while the worker is still bringing the engine up holds the host's
// thread for a few milliseconds at most.
TEST_F(LifecycleTest, ASendDuringTheStartUpDoesNotBlockTheHost) {
    EngineHold hold(root.root() + "/init-hold");
    root.setScript(EngineScript().hold("LX_FB_initEng", hold));
    ASSERT_EQ(pluginInitialize(), 0);
    ASSERT_TRUE(hold.waitUntilHeld());
    FbFeedBack record = recordNamed("early");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(sendFeedBack(record), kNoContextStatus);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    hold.release();
    waitForJournal(root.journalPath(), [](const Journal& journal) {
        return callsTo(journal, "LX_FB_sendFbData").size() >= 1;
    });
    EXPECT_EQ(sentSchemas(), (std::vector<std::string>{"early"})) << "held, then sent";
}

TEST_F(LifecycleTest, QueuedRecordsOutliveTheProcess) {
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    lxtest::ForkedChild child([&] {
        // The result leaves the child as its exit code, because a failed gtest check in a forked
        // child would not be seen by the parent.
        int ok = pluginInitialize() == 0;
        if (ok) {
            // Setting the stop flag keeps the monitor from retrying, so the refused record is
            // still queued when finalize saves it.
            g_serviceStopped = 1;
            FbFeedBack first = recordNamed("from the first process");
            sendFeedBack(first);
        }
        pluginFinalize();
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(lxtest::ExitedCleanly(child.Wait()));

    root.setScript(EngineScript());
    // The first process wrote to the same journal, and its refused send would otherwise end the
    // wait below at once.
    root.clearJournal();
    ASSERT_EQ(pluginInitialize(), 0);
    waitForJournal(root.journalPath(), [](const Journal& journal) {
        return !callsTo(journal, "LX_FB_sendFbData").empty();
    });
    EXPECT_EQ(sentSchemas(), std::vector<std::string>{"from the first process"});
}

}  // namespace

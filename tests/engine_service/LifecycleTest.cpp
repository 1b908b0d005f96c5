// Start-up and shut-down as a whole: the failing steps with their lines,
// shut-down after a half-way start-up, the engine calls at finalize, and the
// retry queue kept across a shut-down, in one process and in two.
#include <sys/wait.h>
#include <unistd.h>

#include "EngineServiceFixture.h"
#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "Lifecycle.h"
#include "LxLogging.h"
#include "LxPlugin.h"
#include "PluginState.h"
#include "RetryQueue.h"
#include "SendFeedback.h"
#include "ServiceThreads.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

class LifecycleTest : public EngineServiceTest {
protected:
    std::string confFile() const { return root.confDir() + "/LxFeedBack.conf.plist"; }
    void waitForServiceStart() {
        waitForJournal(root.journalPath(), [](const Journal& journal) {
            return !callsTo(journal, "LX_FB_startService").empty();
        });
    }
    static FbFeedBack recordNamed(const std::string& name) {
        FbFeedBack record;
        record.set_module_name(name);
        return record;
    }
    std::vector<std::string> sentSchemas() const {
        std::vector<std::string> names;
        for (const auto& call : callsTo(root.journal(), "LX_FB_setHandleProp"))
            if (call.number("prop") == LX_FB_HANDLE_PROP_SCHEMA_ID) {
                std::string value = call.bytes("value");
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
    for (const char* line :
         {"LxPluginInitialize Enter...", "LxPluginInitialize OK...", "startFbeService start service OK",
          "LxPluginFinalize Enter...", "stopFbeService stop service result 0",
          "stopFbeService free context", "LxPluginFinalize will release FBE",
          "LxPluginFinalize FBE out"})
        EXPECT_EQ(logCount(line), 1u) << line;
}

TEST_F(LifecycleTest, FailingStepsReturn20001WithTheirLine) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string line;
        bool engineLoaded;
    };
    const std::string engine = root.engineDir() + "/liblxfbeng.so";
    const Case cases[] = {
        {"settings missing", [&] { std::remove(confFile().c_str()); },
         "LxPluginInitialize config file is missing", false},
        {"settings invalid", [&] { writeFile(confFile(), "not a property list"); },
         "LxPluginInitialize config file is invalid", false},
        {"engine missing", [&] { std::remove(engine.c_str()); },
         "loadFBELibrary can not stat the fbe path :" + root.engineDir() + "/liblxfbeng0.so", false},
        {"GUID not made",
         [&] { root.setScript(EngineScript().refuse("LX_FB_genGuid", "", -21)); },
         "genGuid gen guid failed -21", true},
    };
    for (const auto& c : cases) {
        root.writeFeedbackConf(PlistDict().set("fbe_cert", certificatePath()));
        root.installEngine(recordingEnginePath());
        root.setScript(EngineScript());
        std::remove((root.engineDir() + "/guid").c_str());
        c.prepare();
        EXPECT_EQ(pluginInitialize(), LXP_FAILED) << c.name;
        EXPECT_EQ(logCount(c.line), 1u) << c.name;
        EXPECT_EQ(g_fbe != nullptr, c.engineLoaded) << c.name;
        EXPECT_EQ(g_fbeThread, nullptr) << c.name;
        EXPECT_EQ(g_serviceStopped.load(), 1) << c.name;
        pluginFinalize();
        EXPECT_EQ(g_fbe, nullptr) << c.name;
        EXPECT_EQ(logCount("LxPluginFinalize Enter..."), static_cast<size_t>(&c - cases + 1));
    }
}

TEST_F(LifecycleTest, MissingServiceSettingsLeaveTheSignatureCheckOn) {
    std::remove((root.confDir() + "/ObrixService.conf.plist").c_str());
    EXPECT_EQ(pluginInitialize(), LXP_FAILED) << "the recording engine without a trusted signature";
    EXPECT_FALSE(g_ObrixGenCfg.has_protect_obrix_self());
    EXPECT_TRUE(g_ObrixGenCfg.protect_obrix_self());
    const std::string engine = root.engineDir() + "/liblxfbeng.so";
    EXPECT_EQ(logCount("LxDlopen " + engine + " not signed"), 1u);
    EXPECT_EQ(logCount("loadFBELibrary fail to load " + engine + ": "), 1u);
    EXPECT_TRUE(root.journal().empty());
}

TEST_F(LifecycleTest, SignedEngineLoadsWithTheCheckOn) {
    if (!root.installDevelopmentAnchors()) GTEST_SKIP() << "no development signing identity";
    root.writeServiceConf(PlistDict().set("protect_obrix_self", true));
    ASSERT_EQ(pluginInitialize(), 0);
    EXPECT_TRUE(g_ObrixGenCfg.protect_obrix_self());
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_initLog").size(), 1u);
}

TEST_F(LifecycleTest, QueuedRecordsOutliveAShutDownAndGoFirst) {
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    ASSERT_EQ(pluginInitialize(), 0);
    waitForServiceStart();
    g_serviceStopped = 1;  // keep the monitor from retrying meanwhile
    FbFeedBack kept = recordNamed("kept");
    sendFeedBack(kept);
    pluginFinalize();
    EXPECT_TRUE(g_FBEErrorQueue.empty());
    EXPECT_TRUE(fileExists(root.engineDir() + "/workdir/retry-queue"));

    root.setScript(EngineScript());
    root.clearJournal();
    ASSERT_EQ(pluginInitialize(), 0);
    EXPECT_FALSE(fileExists(root.engineDir() + "/workdir/retry-queue"));
    waitForJournal(root.journalPath(), [](const Journal& journal) {
        return !callsTo(journal, "LX_FB_sendFbData").empty();
    });
    EXPECT_EQ(sentSchemas(), std::vector<std::string>{"kept"});
}

TEST_F(LifecycleTest, QueuedRecordsOutliveTheProcess) {
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int ok = pluginInitialize() == 0;
        if (ok) {
            g_serviceStopped = 1;
            FbFeedBack first = recordNamed("from the first process");
            sendFeedBack(first);
        }
        pluginFinalize();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    root.setScript(EngineScript());
    root.clearJournal();
    ASSERT_EQ(pluginInitialize(), 0);
    waitForJournal(root.journalPath(), [](const Journal& journal) {
        return !callsTo(journal, "LX_FB_sendFbData").empty();
    });
    EXPECT_EQ(sentSchemas(), std::vector<std::string>{"from the first process"});
}

}  // namespace

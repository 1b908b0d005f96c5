// The shipped library as the host sees it: loaded with dlopen and driven
// only through its exports, twice in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

#include "LxPlugin.h"
#include "RecordingJournal.h"
#include "TestProductRoot.h"

using namespace lxfbtest;

namespace {

// The tests load the built library into the test process, look up three exports with dlsym() and
// run start-up and shut-down through them, reading the results from the recording engine's
// journal. SetUp() prepares the product root before it loads the library, and the notification
// callback is in place before initialize() is called. The counter is atomic, as a notification may
// come from one of the plugin's own threads.
std::atomic<int> g_notifications{0};
void countNotification(int, const void*, int) { ++g_notifications; }

class PluginLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.writeFeedbackConf(PlistDict().set("fbe_cert", root.root() + "/client.pem"));
        writeFile(root.root() + "/client.pem", "PEM");
        // With the signature check left on, start-up would refuse the recording engine.
        root.writeUncheckedServiceConf();
        root.installEngine(recordingEnginePath());
        // RTLD_NOW turns an unresolved symbol into a failure right here, with its text in
        // dlerror(). RTLD_LOCAL keeps the library's symbols out of the global lookup.
        library = dlopen(LXFB_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        initialize = reinterpret_cast<LxPluginInitialize_t>(dlsym(library, "LxPluginInitialize"));
        finalize = reinterpret_cast<LxPluginFinalize_t>(dlsym(library, "LxPluginFinalize"));
        auto setCallback = reinterpret_cast<LxPluginSetNotificationCallback_t>(
            dlsym(library, "LxPluginSetNotificationCallback"));
        ASSERT_TRUE(initialize && finalize && setCallback);
        setCallback(countNotification);
    }
    void TearDown() override {
        // TearDown() runs even when SetUp() stopped at a fatal check, so the handle may still be
        // null.
        if (library) dlclose(library);
    }
    // `starts` is the total since the test began, because the journal is not cleared: round 2
    // needs exactly two.
    void waitForServiceStart(size_t starts) {
        Journal journal = waitForJournal(root.journalPath(), [&](const Journal& j) {
            return callsTo(j, "LX_FB_startService").size() >= starts;
        });
        ASSERT_EQ(callsTo(journal, "LX_FB_startService").size(), starts);
    }
    TestProductRoot root;
    void* library = nullptr;
    LxPluginInitialize_t initialize = nullptr;
    LxPluginFinalize_t finalize = nullptr;
};

TEST_F(PluginLibraryTest, InitializeAndFinalizeTwiceThroughTheExports) {
    for (size_t round = 1; round <= 2; ++round) {
        ASSERT_EQ(initialize(), 0) << round;
        waitForServiceStart(round);
        finalize();
        // The last three entries are read from the end, so the same check fits both rounds
        // although the second journal is longer.
        Journal journal = root.journal();
        ASSERT_GE(journal.size(), 3u);
        EXPECT_EQ(journal[journal.size() - 1].function, "LX_FB_uninitEng");
        EXPECT_EQ(journal[journal.size() - 2].function, "LX_FB_freeCtx");
        EXPECT_EQ(journal[journal.size() - 3].function, "LX_FB_stopService");
    }
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_genGuid").size(), 1u) << "the GUID file is reused";
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_initLog").size(), 2u);
    EXPECT_GE(g_notifications.load(), 2) << "1236 at each bring-up";
}

TEST_F(PluginLibraryTest, FailedStartUpThenFinalizeIsHarmless) {
    std::remove((root.confDir() + "/LxFeedBack.conf.plist").c_str());
    EXPECT_EQ(initialize(), LXP_FAILED);
    finalize();
    // The missing settings end start-up before the engine is loaded, so finalize has nothing to
    // call.
    EXPECT_TRUE(root.journal().empty());
}

}  // namespace

// Finding, loading and closing the engine library; its version line and
// the bridge that carries its log lines into the plug-in's log.
#include <dlfcn.h>

#include "EngineServiceFixture.h"
#include "FeedbackWrapper.h"
#include "LxLog.h"
#include "LxLogging.h"
#include "PluginState.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

// The base set-up installs the engine under its plain name, which wins over numbered ones. Tests
// about other names or a missing engine therefore remove it first.
class EngineLoadingTest : public EngineServiceTest {
protected:
    void removeEngine() { std::remove((root.engineDir() + "/liblxfbeng.so").c_str()); }
};

// The result tells how the path was found: 0 for the plain name, 1 for a numbered one, 2 for none.
// With 2 the path is still filled in, using number 0.
struct FileChoiceCase {
    std::vector<std::string> installed;
    std::string chosen;
    int result;
};

TEST_F(EngineLoadingTest, PlainNameWinsThenTheHighestNumber) {
    const FileChoiceCase cases[] = {
        {{"liblxfbeng.so", "liblxfbeng3.so"}, "liblxfbeng.so", 0},
        {{"liblxfbeng3.so", "liblxfbeng7.so"}, "liblxfbeng7.so", 1},
        {{"liblxfbeng0.so"}, "liblxfbeng0.so", 1},
        {{}, "liblxfbeng0.so", 2},
    };
    for (const auto& c : cases) {
        removeEngine();
        // Clears the numbered names of the previous round as well; a leftover liblxfbeng7.so would
        // win over the liblxfbeng0.so of the next case.
        for (int n = 0; n <= 9; ++n)
            std::remove((root.engineDir() + "/liblxfbeng" + std::to_string(n) + ".so").c_str());
        for (const auto& name : c.installed) root.installEngine(recordingEnginePath(), name);
        std::string path;
        EXPECT_EQ(getLxfbePath(path), c.result) << c.chosen;
        EXPECT_EQ(path, root.engineDir() + "/" + c.chosen);
    }
}

TEST_F(EngineLoadingTest, MissingEngineFailsNamingNumberZero) {
    removeEngine();
    openLog();
    // With the signature check off, the missing file is what makes the load fail.
    g_ObrixGenCfg.set_protect_obrix_self(false);
    EXPECT_FALSE(loadFBELibrary());
    EXPECT_EQ(g_fbe, nullptr);
    EXPECT_EQ(logCount("loadFBELibrary can not stat the fbe path :" + root.engineDir() +
                       "/liblxfbeng0.so"),
              1u);
}

TEST_F(EngineLoadingTest, MissingLastSymbolClosesTheLibraryAndFails) {
    // This engine lacks LX_FB_getEngineVersion, so the library itself opens and the load fails on
    // resolving that symbol.
    root.installEngine(recordingEngineWithoutVersionPath());
    openLog();
    g_ObrixGenCfg.set_protect_obrix_self(false);
    EXPECT_FALSE(loadFBELibrary());
    EXPECT_EQ(g_fbe, nullptr);
    const std::string installed = root.engineDir() + "/liblxfbeng.so";
    // RTLD_NOLOAD returns a handle only for a library that is already resident, so null shows that
    // the failed load closed it again.
    EXPECT_EQ(dlopen(installed.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(logCount("loadFBELibrary fail to load " + installed + ": "), 1u);
    EXPECT_NE(root.readLog().find("LX_FB_getEngineVersion"), std::string::npos);
    EXPECT_TRUE(root.journal().empty()) << "no engine function runs before all are resolved";
}

TEST_F(EngineLoadingTest, LoadsOnceAndHandsTheLogBridgeOver) {
    loadEngine();
    // loadEngine has loaded the library already. This second call must succeed without starting
    // the engine's log again, hence the single LX_FB_initLog below.
    ASSERT_TRUE(loadFBELibrary());
    Journal journal = root.journal();
    ASSERT_EQ(callsTo(journal, "LX_FB_initLog").size(), 1u);
    const EngineCall initLog = callsTo(journal, "LX_FB_initLog")[0];
    EXPECT_EQ(initLog.number("flag"), 1);
    EXPECT_EQ(initLog.arg("checks"), "111111") << "the level check accepts every level";
    // The log is handed over before the version is asked for.
    EXPECT_EQ(functionNames(journal),
              (std::vector<std::string>{"LX_FB_initLog", "LX_FB_getEngineVersion"}));
    EXPECT_EQ(callsTo(journal, "LX_FB_getEngineVersion")[0].number("r1"), 0);
    EXPECT_EQ(callsTo(journal, "LX_FB_getEngineVersion")[0].number("r2"), 0);
}

TEST_F(EngineLoadingTest, VersionLineShowsWhatTheEngineReports) {
    // The first part is a script line for the recording engine, the second the text expected in
    // the log. An engine that reports no version yields zeros, not leftover values.
    const std::pair<std::string, std::string> cases[] = {
        {"version 4 12 7", "load LXFBE OK:4.12.7"},
        {"version none", "load LXFBE OK:0.0.0"},
    };
    for (const auto& c : cases) {
        root.setScript(EngineScript().line(c.first));
        loadEngine();
        EXPECT_EQ(logCount("loadFBELibrary " + c.second), 1u) << c.first;
        // A load with g_fbe still set would keep the current engine, so the wrapper is deleted and
        // the pointer cleared to make the next round read its own script.
        delete g_fbe;
        g_fbe = nullptr;
    }
}

TEST_F(EngineLoadingTest, ClosedWrapperSkipsCallsWithMinusOne) {
    loadEngine();
    // Closes the library but leaves the wrapper object in place, so g_fbe is not null and the
    // check has to come from isInited.
    g_fbe->finalize();
    EXPECT_FALSE(g_fbe->isInited());
    EXPECT_EQ(callEngine(&LxfbeWrapper::LX_FB_initEng, 1, 0), -1);
    // Two lines: one from the direct isInited call and one from the check that callEngine makes
    // before it skips the call.
    EXPECT_EQ(logCount("LxfbeWrapper::isInited LXUFE is not init yet!"), 2u);
}

TEST_F(EngineLoadingTest, EngineLogLinesReachThePluginLog) {
    // Each script makes the engine write one line through the bridge, and log_result records what
    // the bridge answered. A null message is refused with -1, while level 5 is answered with 0 and
    // silently left out.
    const std::pair<std::string, int> cases[] = {
        {"log 1 engine says hello", 0},
        {"log 2 null", -1},
        {"log 5 too verbose", 0},
    };
    for (const auto& c : cases) {
        // Emptying the journal makes entry 0 below the LX_FB_initLog of this round.
        root.clearJournal();
        root.setScript(EngineScript().line(c.first));
        loadEngine();
        EXPECT_EQ(callsTo(root.journal(), "LX_FB_initLog")[0].number("log_result"), c.second)
            << c.first;
        delete g_fbe;
        g_fbe = nullptr;
    }
    EXPECT_EQ(logCount("LXFBE: file:recording.c, line:42, module:recorder,func:recordingFunction, "
                       "error:7, message:engine says hello"),
              1u);
    EXPECT_EQ(logCount("too verbose"), 0u);
}

TEST_F(EngineLoadingTest, BridgeMapsEngineLevelsOntoLogLevels) {
    openLog();
    // Pairs of engine level and log level. Engine levels 0 and 1 share log level 3, and level 5
    // has no counterpart.
    const std::pair<int, int> levels[] = {{0, 3}, {1, 3}, {2, 4}, {3, 6}, {4, 7}};
    for (const auto& level : levels) {
        const std::string text = "level probe " + std::to_string(level.first);
        // The mapping is found from both sides of the threshold. For engine level 2, mapped to 4,
        // a log set to 3 must hide the line and a log set to 4 must show it; together they leave
        // no other level.
        LxccSetDbgLogLevel(g_debugLogContext, level.second - 1);
        EXPECT_EQ(Lxfde_obrix_write_log_func(level.first, "f", "x.c", 1, "m", 0,
                                             (text + " below").c_str(), 0),
                  0);
        LxccSetDbgLogLevel(g_debugLogContext, level.second);
        EXPECT_EQ(Lxfde_obrix_write_log_func(level.first, "f", "x.c", 1, "m", 0,
                                             (text + " at").c_str(), 0),
                  0);
        EXPECT_EQ(logCount(text + " below"), 0u) << level.first;
        EXPECT_EQ(logCount(text + " at"), 1u) << level.first;
    }
    // At 7 the log shows even engine level 4, so a missing line for level 5 is the bridge's doing
    // and not the threshold's.
    LxccSetDbgLogLevel(g_debugLogContext, 7);
    EXPECT_EQ(Lxfde_obrix_write_log_func(5, "f", "x.c", 1, "m", 0, "level five", 0), 0);
    EXPECT_EQ(logCount("level five"), 0u);
}

// Sets one of function, file, module and message to null at a time, so each needs its own check in
// the bridge.
TEST_F(EngineLoadingTest, BridgeRefusesNullTexts) {
    openLog();
    EXPECT_EQ(Lxfde_obrix_write_log_func(1, nullptr, "x.c", 1, "m", 0, "a", 0), -1);
    EXPECT_EQ(Lxfde_obrix_write_log_func(1, "f", nullptr, 1, "m", 0, "a", 0), -1);
    EXPECT_EQ(Lxfde_obrix_write_log_func(1, "f", "x.c", 1, nullptr, 0, "a", 0), -1);
    EXPECT_EQ(Lxfde_obrix_write_log_func(1, "f", "x.c", 1, "m", 0, nullptr, 0), -1);
}

}  // namespace

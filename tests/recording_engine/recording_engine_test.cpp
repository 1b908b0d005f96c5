// The recording engine is itself test equipment: these tests make sure its
// journal and its script mean what the engine-service tests take them to mean.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "RecordingJournal.h"
#include "TestProductRoot.h"
#include "lxfbeng.h"

using namespace lxfbtest;

namespace {

struct Library {
    explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <typename F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
};

class RecordingEngineTest : public ::testing::Test {
protected:
    TestProductRoot root;
    Library engine{recordingEnginePath()};
};

TEST_F(RecordingEngineTest, JournalsValuesByteForByte) {
    ASSERT_NE(engine.handle, nullptr);
    auto setOpt = engine.get<LX_FB_setCtxOpt_t>("LX_FB_setCtxOpt");
    const unsigned char value[] = {0x00, 0xff, 0x10, 'a'};
    EXPECT_EQ(setOpt(reinterpret_cast<void*>(0x10), 3, value, 4), 0);
    Journal journal = root.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].function, "LX_FB_setCtxOpt");
    EXPECT_EQ(journal[0].number("opt"), 3);
    EXPECT_EQ(journal[0].number("len"), 4);
    EXPECT_EQ(journal[0].arg("value"), "00ff1061");
    EXPECT_EQ(journal[0].bytes("value"), std::string("\0\xff\x10"
                                                     "a",
                                                     4));
}

TEST_F(RecordingEngineTest, ScriptRefusesTheNthCallAndBySelector) {
    root.setScript(EngineScript()
                       .refuse("LX_FB_sendFbData", "nth=2", -5)
                       .refuse("LX_FB_setHandleProp", "prop=3", -9));
    auto send = engine.get<LX_FB_sendFbData_t>("LX_FB_sendFbData");
    auto prop = engine.get<LX_FB_setHandleProp_t>("LX_FB_setHandleProp");
    EXPECT_EQ(send(1, 0), 0);
    EXPECT_EQ(send(1, 0), -5);
    EXPECT_EQ(send(1, 0), 0);
    EXPECT_EQ(prop(1, 2, "x", 2), 0);
    EXPECT_EQ(prop(1, 3, "x", 2), -9);
}

TEST_F(RecordingEngineTest, HoldKeepsTheFirstMatchingCallUntilReleased) {
    EngineHold hold(root.root() + "/hold");
    root.setScript(EngineScript().hold("LX_FB_setCtxOpt", hold, "opt=3"));
    auto setOpt = engine.get<LX_FB_setCtxOpt_t>("LX_FB_setCtxOpt");
    EXPECT_EQ(setOpt(nullptr, 2, "x", 1), 0) << "another option passes";
    std::thread held([&] { setOpt(nullptr, 3, "x", 1); });
    ASSERT_TRUE(hold.waitUntilHeld());
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_setCtxOpt").size(), 1u) << "still in progress";
    EXPECT_EQ(setOpt(nullptr, 3, "y", 1), 0) << "only the first matching call is held";
    hold.release();
    held.join();
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_setCtxOpt").size(), 3u);
}

TEST_F(RecordingEngineTest, CallCountsSurviveReloading) {
    root.setScript(EngineScript().refuse("LX_FB_initEng", "nth=2", -3));
    EXPECT_EQ(engine.get<LX_FB_initEng_t>("LX_FB_initEng")(1, 0), 0);
    Library again(recordingEnginePath());
    dlclose(engine.handle);
    engine.handle = nullptr;
    EXPECT_EQ(again.get<LX_FB_initEng_t>("LX_FB_initEng")(1, 0), -3);
}

TEST_F(RecordingEngineTest, GuidAndVersionFollowTheScript) {
    auto genGuid = engine.get<LX_FB_genGuid_t>("LX_FB_genGuid");
    auto version = engine.get<LX_FB_getEngineVersion_t>("LX_FB_getEngineVersion");
    char guid[37] = {};
    unsigned length = 37;
    ASSERT_EQ(genGuid(guid, &length), 0);
    EXPECT_EQ(length, 36u);

    root.setScript(EngineScript().guid("abc").line("version none"));
    length = 37;
    ASSERT_EQ(genGuid(guid, &length), 0);
    EXPECT_EQ(std::string(guid, length), "abc");
    int v[3] = {0, 0, 0};
    version(&v[0], &v[1], &v[2], 0, 0);
    EXPECT_EQ(v[0] + v[1] + v[2], 0);

    root.setScript(EngineScript().line("version 4 5 6"));
    version(&v[0], &v[1], &v[2], 0, 0);
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 456);
}

TEST(RecordingEngineVariants, NoVersionBuildLacksOnlyTheLastSymbol) {
    Library engine(recordingEngineWithoutVersionPath());
    ASSERT_NE(engine.handle, nullptr);
    EXPECT_NE(engine.get<void*>("LX_FB_genGuid"), nullptr);
    EXPECT_EQ(engine.get<void*>("LX_FB_getEngineVersion"), nullptr);
}

}  // namespace

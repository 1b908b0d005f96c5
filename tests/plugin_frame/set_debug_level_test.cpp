// Command 0x102 as the host calls it: through the table entry.
#include <gtest/gtest.h>

#include <string>

#include "CommandTable.h"
#include "ObrixCommonMsg.pb.h"
#include "TestLog.h"

using namespace lum::obrix;

namespace {

std::string debugOption(bool withPlugins, bool withLevel, int level) {
    DebugOption option;
    if (withPlugins) option.set_plugins(1);
    if (withLevel) option.set_debug_level(level);
    return option.SerializePartialAsString();
}

int setDebugLevel(const void* in, int inLen) {
    EXPECT_EQ(handlerArr[0].id, 0x102u);
    return handlerArr[0].handler(0x102, in, inLen, nullptr, nullptr);
}

TEST(SetDebugLevel, AcceptsLevelsZeroToSevenAndTakesAnAbsentLevelAsZero) {
    const struct {
        const char* what;
        std::string input;
        int level;
    } cases[] = {
        {"level 7", debugOption(true, true, 7), 7},
        {"level 3", debugOption(true, true, 3), 3},
        {"level absent", debugOption(true, false, 0), 0},
        {"plugins absent", debugOption(false, true, 5), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLog log(6);
        EXPECT_EQ(setDebugLevel(c.input.data(), static_cast<int>(c.input.size())), LXP_OK);
        EXPECT_TRUE(LxccIsEnableLog(log.handle(), c.level));
        EXPECT_FALSE(LxccIsEnableLog(log.handle(), c.level + 1));
    }
}

TEST(SetDebugLevel, RefusesMissingInputAndLevelsOutsideZeroToSeven) {
    const std::string eight = debugOption(true, true, 8);
    const std::string minusOne = debugOption(true, true, -1);
    const struct {
        const char* what;
        const void* in;
        int inLen;
        const char* logLine;
    } cases[] = {
        {"level 8", eight.data(), static_cast<int>(eight.size()), "SetDebugLevel invalid level 8"},
        {"level -1", minusOne.data(), static_cast<int>(minusOne.size()),
         "SetDebugLevel invalid level -1"},
        {"null input", nullptr, 4, "SetDebugLevel cmd is 258, in is (nil), inLen is 4"},
        {"empty input", eight.data(), 0, "inLen is 0"},
        {"negative length", eight.data(), -1, "inLen is -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLog log(6);
        EXPECT_EQ(setDebugLevel(c.in, c.inLen), LXP_BAD_PARAMETER);
        EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(" ERROR "), std::string::npos) << "written at level 3";
        EXPECT_TRUE(LxccIsEnableLog(log.handle(), 6)) << "level unchanged";
        EXPECT_FALSE(LxccIsEnableLog(log.handle(), 7)) << "level unchanged";
    }
}

}  // namespace

// LxInitDebugByConfig: the level from the settings file, the log under the
// product root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "LxLog.h"
#include "LxUtil.h"
#include "UtilTestSupport.h"

namespace {

const char kLogFile[] = "/var/log/Lumorandix/LxccCore/LxFeedBack.log";

std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// The highest level the handle writes.
int LevelOf(void* handle) {
    int level = -1;
    while (level < 7 && LxccIsEnableLog(handle, level + 1)) ++level;
    return level;
}

TEST(DebugConfigTest, LevelComesFromTheDebugDictionary) {
    struct Case {
        const char* name;
        std::string contents;  // empty: no settings file
        int level;
    } const cases[] = {
        {"level 7",
         Plist("<dict><key>Debug</key><dict><key>level</key><integer>7</integer></dict></dict>"),
         7},
        {"level 3",
         Plist("<dict><key>Debug</key><dict><key>level</key><integer>3</integer></dict></dict>"),
         3},
        {"no file", "", 6},
        {"no Debug", Plist("<dict><key>General</key><dict/></dict>"), 6},
        {"Debug not a dict", Plist("<dict><key>Debug</key><integer>7</integer></dict>"), 6},
        {"level a string",
         Plist("<dict><key>Debug</key><dict><key>level</key><string>7</string></dict></dict>"), 6},
        {"level too high",
         Plist("<dict><key>Debug</key><dict><key>level</key><integer>9</integer></dict></dict>"),
         6},
        {"level negative",
         Plist("<dict><key>Debug</key><dict><key>level</key><integer>-1</integer></dict></dict>"),
         6},
        {"not a plist", "garbage", 6},
        {"top level array", Plist("<array/>"), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempProductRoot root;
        if (!c.contents.empty()) root.writeSettings("LxFeedBack.conf.plist", c.contents);
        void* handle = nullptr;
        ASSERT_EQ(LxInitDebugByConfig(&handle, "LxFeedBack.conf.plist", "LxFeedBack", kLogFile), 0);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(LevelOf(handle), c.level);
        LxccWriteDbgLog(handle, 3, "%s written", "DebugConfigTest");
        LxccReleaseDbgLog(handle);
        struct stat st;
        EXPECT_EQ(stat((root.path() + kLogFile).c_str(), &st), 0);  // under the root
    }
}

TEST(DebugConfigTest, UnusableLogLeavesTheHandleNull) {
    TempProductRoot root;
    WriteFile(root.path() + "/var", "a file where the log folder should be");
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(LxInitDebugByConfig(&handle, "LxFeedBack.conf.plist", "LxFeedBack", kLogFile), -1);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace

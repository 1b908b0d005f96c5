// The product root (LUMORANDIX_ROOT) and the settings-file lookup.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <optional>
#include <string>

#include "LxUtil.h"
#include "UtilTestSupport.h"

namespace {

TEST(ProductPathTest, RootIsPutInFrontOnlyWhenSetAndNotEmpty) {
    struct Case {
        std::optional<std::string> root;
        std::string expected;
    } const cases[] = {
        {std::nullopt, "/var/log/Lumorandix/LxccCore/LxFeedBack.log"},
        {std::string(""), "/var/log/Lumorandix/LxccCore/LxFeedBack.log"},
        {std::string("/tmp/r"), "/tmp/r/var/log/Lumorandix/LxccCore/LxFeedBack.log"},
        {std::string("/tmp/r//"), "/tmp/r/var/log/Lumorandix/LxccCore/LxFeedBack.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root ? "root '" + *c.root + "'" : "root unset");
        ScopedEnv env("LUMORANDIX_ROOT", c.root);
        EXPECT_EQ(LxProductPath("/var/log/Lumorandix/LxccCore/LxFeedBack.log"), c.expected);
    }
}

TEST(ProductPathTest, SettingsFileIsFoundOnlyWhenItExistsAndFits) {
    TempProductRoot root;
    const std::string file = root.writeSettings("LxFeedBack.conf.plist", "<plist/>");
    std::filesystem::create_directories(root.path() + LX_CONF_DIR "/backup");

    char buffer[2048] = {};
    EXPECT_EQ(LxGetFilePath(buffer, sizeof buffer, "LxFeedBack.conf.plist"), buffer);
    EXPECT_EQ(std::string(buffer), file);

    char exact[2048] = {};
    EXPECT_EQ(LxGetFilePath(exact, static_cast<int>(file.size() + 1), "LxFeedBack.conf.plist"),
              exact);
    char small[2048] = {};
    EXPECT_EQ(LxGetFilePath(small, static_cast<int>(file.size()), "LxFeedBack.conf.plist"),
              nullptr);
    EXPECT_EQ(small[0], '\0');

    EXPECT_EQ(LxGetFilePath(buffer, sizeof buffer, "ObrixService.conf.plist"), nullptr);
    EXPECT_EQ(LxGetFilePath(buffer, sizeof buffer, "backup"), nullptr);  // a folder
    EXPECT_EQ(LxGetFilePath(buffer, sizeof buffer, nullptr), nullptr);
    EXPECT_EQ(LxGetFilePath(nullptr, 2048, "LxFeedBack.conf.plist"), nullptr);
}

TEST(OsVersionTest, NamesTheRunningKernelAndIsComputedOnce) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    const std::string& version = LxGetOsVersion();
    EXPECT_NE(version.find(names.release), std::string::npos) << version;
    EXPECT_EQ(&LxGetOsVersion(), &version);
}

}  // namespace

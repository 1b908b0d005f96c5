// From a process identifier to the file it runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ElfSigner.h"
#include "ForkedChild.h"
#include "LxSignListing.h"
#include "LxSignatrue.h"
#include "LxUtil.h"
#include "SignatureTestSupport.h"
#include "tool_test_helpers.h"

namespace {

using lum::obrix::LxSignatrue;

// A child running a copy of sleep(1) from a path of our choosing. The
// spawn returns once the exec has happened, so the child's executable is
// that copy from the start.
lxfb_test::ChildProcess sleeper(const std::string& program) {
    // The argument is in seconds: the child has to outlive the lookups made on its pid.
    return lxfb_test::ChildProcess({program, "30"});
}

class ProcessPathTest : public ::testing::Test {
protected:
    // Puts the copy at a path relative to the root. The parent folders are created first, since
    // the copy needs them.
    std::string program(const std::string& relative) {
        std::filesystem::path path = std::filesystem::path(root_.dir().path()) / relative;
        std::filesystem::create_directories(path.parent_path());
        sigtest::CopyFile("/bin/sleep", path.string());
        // Replaces the copy's mode with 0700, so that it can be executed.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    sigtest::ProductRoot root_;
};

// The path is rebuilt from whitespace-separated fields, so the width of a gap is lost: "two
// spaces" returns with one space.
TEST_F(ProcessPathTest, PathsWithSpacesComeBackJoinedBySingleSpaces) {
    struct Case {
        const char* relative;
        const char* expectedTail;
    };
    const Case cases[] = {
        {"plain/sleeper", "plain/sleeper"},
        {"dir with spaces/my sleeper", "dir with spaces/my sleeper"},
        {"runs/two  spaces", "runs/two spaces"},
    };
    for (const Case& c : cases) {
        const std::string exe = program(c.relative);
        const lxfb_test::ChildProcess child = sleeper(exe);
        LxSignatrue inspector;
        std::string path;
        inspector.getBinaryPathForPid(child.pid(), path);
        EXPECT_EQ(root_.dir().path() + "/" + c.expectedTail, path);

        // A string that already holds text is extended, with one space between. The column is
        // passed by reference and moves on past 9.
        std::string prefilled = "before";
        int column = 9;
        inspector.getBinaryPathForPid(child.pid(), prefilled, column);
        EXPECT_EQ("before " + root_.dir().path() + "/" + c.expectedTail, prefilled);
        EXPECT_GT(column, 9);
    }
}

TEST(ListingOutputTest, FirstLineEndsAtCrLfElseAtLf) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a b\r\n/c\n", "/a b"}, {"/a\nb\r\n", "/a\nb"}, {"/a\rb\n", "/a\rb"},
        {"/whole", "/whole"},     {"\n/x", ""},           {"/tail\r\n", "/tail"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, lum::obrix::LxSignFirstLine(c.first)) << c.first;
}

TEST(ListingOutputTest, CommandIsThePipelineOverTheListing) {
    EXPECT_EQ(LX_LSOF_PATH
              " -p 42 | /usr/bin/grep REG | /usr/bin/head -1 | /usr/bin/awk '{print $9}'",
              lum::obrix::LxSignListingCommand(42, 9));
}

TEST_F(ProcessPathTest, UnknownProcessLeavesThePathAlone) {
    LxSignatrue inspector;
    std::string path = "kept";
    // Far above the largest pid Linux hands out, so no process can have it.
    int unused = 0x7ffffff0;
    inspector.getBinaryPathForPid(unused, path);
    EXPECT_EQ("kept", path);
}

TEST_F(ProcessPathTest, ProcessSignedFollowsItsExecutable) {
    sigtest::LogCapture log;
    LxSignatrue inspector;
    const std::string exe = program("unsigned/sleeper");
    {
        const lxfb_test::ChildProcess child = sleeper(exe);
        EXPECT_FALSE(inspector.isProcessSigned(child.pid()));
        EXPECT_TRUE(log.contains("isProcessSigned finish result 0"));
    }
    const std::string signedExe = program("signed/sleeper");
    const lum::obrix::LxElfSigningIdentity identity = sigtest::DevelopmentSigningIdentity();
    std::string error;
    ASSERT_TRUE(lum::obrix::LxSignElfFile(signedExe, identity, error)) << error;
    {
        const lxfb_test::ChildProcess child = sleeper(signedExe);
        EXPECT_TRUE(inspector.isProcessSigned(child.pid()));
    }
    lxtest::ForkedChild ended([] { return 0; });
    const pid_t gone = ended.pid();
    ASSERT_TRUE(ended.Wait());
    EXPECT_FALSE(inspector.isProcessSigned(gone));
    EXPECT_TRUE(
        log.contains("isProcessSigned can not get file path from pid " + std::to_string(gone)));
}

}  // namespace

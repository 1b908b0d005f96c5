// From a process identifier to the file it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ElfSigner.h"
#include "LxSignListing.h"
#include "LxSignatrue.h"
#include "LxUtil.h"
#include "SignatureTestSupport.h"

namespace {

using lum::obrix::LxSignatrue;

// A child running a copy of sleep(1) from a path of our choosing. The
// constructor returns once the exec has happened: the close-on-exec pipe
// reaches end of file then.
class Child {
public:
    explicit Child(const std::string& program) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
            const char failed = 1;
            (void)!write(fds[1], &failed, 1);
            _exit(127);
        }
        close(fds[1]);
        char byte;
        started_ = pid_ > 0 && read(fds[0], &byte, 1) == 0;
        close(fds[0]);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

class ProcessPathTest : public ::testing::Test {
protected:
    std::string program(const std::string& relative) {
        std::filesystem::path path = std::filesystem::path(root_.dir().path()) / relative;
        std::filesystem::create_directories(path.parent_path());
        sigtest::CopyFile("/bin/sleep", path.string());
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    sigtest::ProductRoot root_;
};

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
        Child child(exe);
        ASSERT_TRUE(child.started()) << c.relative;
        LxSignatrue inspector;
        std::string path;
        inspector.getBinaryPathForPid(child.pid(), path);
        EXPECT_EQ(root_.dir().path() + "/" + c.expectedTail, path);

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
        {"/whole", "/whole"},     {"\n/x", ""},         {"/tail\r\n", "/tail"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, lum::obrix::LxSignFirstLine(c.first)) << c.first;
}

TEST(ListingOutputTest, CommandIsThePipelineOverTheListing) {
    EXPECT_EQ(LX_LSOF_PATH " -p 42 | /usr/bin/grep REG | /usr/bin/head -1 | /usr/bin/awk '{print $9}'",
              lum::obrix::LxSignListingCommand(42, 9));
}

TEST_F(ProcessPathTest, UnknownProcessLeavesThePathAlone) {
    LxSignatrue inspector;
    std::string path = "kept";
    int unused = 0x7ffffff0;
    inspector.getBinaryPathForPid(unused, path);
    EXPECT_EQ("kept", path);
}

TEST_F(ProcessPathTest, ProcessSignedFollowsItsExecutable) {
    sigtest::LogCapture log;
    LxSignatrue inspector;
    const std::string exe = program("unsigned/sleeper");
    {
        Child child(exe);
        ASSERT_TRUE(child.started());
        EXPECT_FALSE(inspector.isProcessSigned(child.pid()));
        EXPECT_TRUE(log.contains("isProcessSigned finish result 0"));
    }
    const std::string signedExe = program("signed/sleeper");
    lum::obrix::LxElfSigningIdentity identity;
    const std::string dir = std::filesystem::path(LXFB_DEVID_CA).parent_path().string();
    identity.keyPem = sigtest::ReadAll(dir + "/dev-signing-key.pem");
    identity.certPem = sigtest::ReadAll(dir + "/dev-signing-cert.pem");
    identity.chainPem = sigtest::ReadAll(dir + "/dev-chain.pem");
    std::string error;
    ASSERT_TRUE(lum::obrix::LxSignElfFile(signedExe, identity, error)) << error;
    {
        Child child(signedExe);
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(inspector.isProcessSigned(child.pid()));
    }
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    EXPECT_FALSE(inspector.isProcessSigned(gone));
    EXPECT_TRUE(log.contains("isProcessSigned can not get file path from pid " + std::to_string(gone)));
}

}  // namespace

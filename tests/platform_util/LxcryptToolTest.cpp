// The lxcrypt tool: round trips through arguments and standard input, and
// its exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "UtilTestSupport.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs lxcrypt with `args`, feeding `input` on standard input.
ToolRun RunLxcrypt(const std::vector<std::string>& args, const std::string& input = "") {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[1]);
        close(fromChild[0]);
        std::vector<char*> argv{const_cast<char*>(LXCRYPT_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LXCRYPT_PATH, argv.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    ssize_t ignored = write(toChild[1], input.data(), input.size());
    (void)ignored;
    close(toChild[1]);
    ToolRun run;
    char chunk[4096];
    for (ssize_t n; (n = read(fromChild[0], chunk, sizeof chunk)) > 0;) run.out.append(chunk, n);
    close(fromChild[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Chomp(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(LxcryptToolTest, EnciphersAndDeciphersFromArgumentsAndStandardInput) {
    TempProductRoot root;
    const ToolRun enciphered = RunLxcrypt({"encrypt", "Developer ID Application: Example"});
    ASSERT_EQ(enciphered.status, 0);
    EXPECT_EQ(enciphered.out.compare(0, 5, "LXE1:"), 0);
    const ToolRun plain = RunLxcrypt({"decrypt", Chomp(enciphered.out)});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "Developer ID Application: Example\n");

    const ToolRun fromStdin = RunLxcrypt({"encrypt", "-"}, "secret from a pipe\n");
    ASSERT_EQ(fromStdin.status, 0);
    const ToolRun back = RunLxcrypt({"decrypt", "-"}, fromStdin.out);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.out, "secret from a pipe\n");
}

TEST(LxcryptToolTest, ExitStatusTellsUsageFromFailure) {
    TempProductRoot root;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
    } const cases[] = {
        {{"--help"}, "", 0},
        {{}, "", 2},
        {{"encrypt"}, "", 2},
        {{"rot13", "text"}, "", 2},
        {{"encrypt", "a", "b"}, "", 2},
        {{"decrypt", "not enciphered"}, "", 1},
        {{"encrypt", "-"}, std::string(40960, 'x'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.size() << " arguments, status " << c.status);
        EXPECT_EQ(RunLxcrypt(c.args, c.input).status, c.status);
    }
}

}  // namespace

// The lxcrypt tool: round trips through arguments and standard input, and
// its exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UtilTestSupport.h"
#include "tool_test_helpers.h"

namespace {

// Runs lxcrypt with `args`, feeding `input` on standard input.
lxfb_test::ProcessResult RunLxcrypt(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), LXCRYPT_PATH);
    return lxfb_test::RunProcess(args, input);
}

std::string Chomp(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(LxcryptToolTest, EnciphersAndDeciphersFromArgumentsAndStandardInput) {
    TempProductRoot root;
    const lxfb_test::ProcessResult enciphered = RunLxcrypt({"encrypt", "Developer ID Application: Example"});
    ASSERT_EQ(enciphered.exit_status, 0);
    EXPECT_EQ(enciphered.out.compare(0, 5, "LXE1:"), 0);
    const lxfb_test::ProcessResult plain = RunLxcrypt({"decrypt", Chomp(enciphered.out)});
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.out, "Developer ID Application: Example\n");

    const lxfb_test::ProcessResult fromStdin = RunLxcrypt({"encrypt", "-"}, "secret from a pipe\n");
    ASSERT_EQ(fromStdin.exit_status, 0);
    const lxfb_test::ProcessResult back = RunLxcrypt({"decrypt", "-"}, fromStdin.out);
    EXPECT_EQ(back.exit_status, 0);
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
        EXPECT_EQ(RunLxcrypt(c.args, c.input).exit_status, c.status);
    }
}

}  // namespace

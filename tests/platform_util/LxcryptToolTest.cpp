// The lxcrypt tool: round trips through arguments and standard input, and
// its exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LxUtil.h"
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
    const lxfb_test::ProcessResult enciphered =
        RunLxcrypt({"encrypt", "Developer ID Application: Example"});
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

// Failures say what is wrong in one line of lxcrypt's own: no line of the
// utility library beside it.
TEST(LxcryptToolTest, AFailureIsOneLineOfItsOwn) {
    TempProductRoot root;
    const lxfb_test::ProcessResult foreign = RunLxcrypt({"decrypt", "LXE1:bm90IG91cnM="});
    EXPECT_EQ(foreign.exit_status, 1);
    EXPECT_EQ(foreign.err, "lxcrypt: not a text enciphered on this machine\n");
}

// The key is this user's alone. A new one is made 0600 in a folder made
// 0700; one another user owns, or that group or others may write (or, for
// the key, read), is refused with one line naming the path and the fault.
TEST(LxcryptToolTest, TheKeyIsOursAlone) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        mode_t keyMode;
        mode_t folderMode;
        bool keyOfAnother;
        bool folderOfAnother;
        const char* fault;  // "" when the key is used
    } cases[] = {
        {"0600 in 0700", 0600, 0700, false, false, ""},
        {"0400 in 0755", 0400, 0755, false, false, ""},
        {"key readable by others", 0644, 0700, false, false,
         "key KEY is readable by group or others"},
        {"key readable by its group", 0640, 0700, false, false,
         "key KEY is readable by group or others"},
        {"key writable by its group", 0620, 0700, false, false,
         "key KEY is writable by group or others"},
        {"folder writable by others", 0600, 0777, false, false,
         "key folder FOLDER is writable by group or others"},
        {"folder writable by its group", 0600, 0770, false, false,
         "key folder FOLDER is writable by group or others"},
        {"key of another user", 0600, 0700, true, false,
         "key KEY is owned by another user (uid 4321)"},
        {"folder of another user", 0600, 0700, false, true,
         "key folder FOLDER is owned by another user (uid 4321)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.keyOfAnother || c.folderOfAnother) && !root) continue;
        TempProductRoot product;
        const std::string key = product.path() + LX_CIPHER_KEY_FILE;
        const std::string folder = key.substr(0, key.rfind('/'));
        const lxfb_test::ProcessResult made = RunLxcrypt({"encrypt", "secret"});
        ASSERT_EQ(made.exit_status, 0) << made.err;
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "a new key";
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "a new key's folder";

        ASSERT_EQ(::chmod(key.c_str(), c.keyMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.keyOfAnother) {
            ASSERT_EQ(::chown(key.c_str(), 4321, 4321), 0);
        }
        if (c.folderOfAnother) {
            ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
        }
        std::string fault = c.fault;
        for (const auto& [word, path] :
             {std::pair<std::string, std::string>{"KEY", key}, {"FOLDER", folder}})
            if (fault.find(word) != std::string::npos)
                fault.replace(fault.find(word), word.size(), path);

        for (const char* command : {"encrypt", "decrypt"}) {
            const std::string text = std::string(command) == "encrypt"
                                         ? "secret"
                                         : made.out.substr(0, made.out.size() - 1);
            const lxfb_test::ProcessResult used = RunLxcrypt({command, text});
            if (fault.empty()) {
                EXPECT_EQ(used.exit_status, 0) << command << used.err;
                EXPECT_EQ(used.err, "") << command;
            } else {
                EXPECT_EQ(used.exit_status, 1) << command;
                EXPECT_EQ(used.err, "lxcrypt: " + fault + "\n") << command;
            }
        }
        ::chmod(folder.c_str(), 0700);
    }
}

// A key this process may not read is named, with the right it lacks.
TEST(LxcryptToolTest, AKeyThisUserCannotReadIsNamed) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    TempProductRoot product;
    ASSERT_EQ(RunLxcrypt({"encrypt", "secret"}).exit_status, 0);
    const std::string key = product.path() + LX_CIPHER_KEY_FILE;
    const std::string folder = key.substr(0, key.rfind('/'));
    // Everything on the way open to all, the key's folder only to root.
    for (std::string at = folder; at.size() > 1 && at != "/tmp"; at = at.substr(0, at.rfind('/')))
        if (at != folder) ::chmod(at.c_str(), 0755);
    const lxfb_test::ProcessResult denied =
        lxfb_test::RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", LXCRYPT_PATH, "encrypt", "x"},
                              "");
    EXPECT_EQ(denied.exit_status, 1);
    EXPECT_EQ(denied.err, "lxcrypt: key folder " + folder +
                              " cannot be opened: Permission denied (search permission needed)\n");
}

}  // namespace

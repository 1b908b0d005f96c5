// The forked-child holder: what the child's function answers is its exit
// code, and a child nobody waited for does not outlive its holder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "ForkedChild.h"

namespace {

using lxtest::ForkedChild;

TEST(ForkedChildTest, WaitAnswersTheEndOfTheChildsFunction) {
    struct Case {
        int (*body)();
        bool exited;
        int code;
    };
    const Case cases[] = {
        {[] { return 0; }, true, 0},
        {[] { return 7; }, true, 7},
        {[]() -> int { throw std::runtime_error("in the child"); }, true, 125},
        {[]() -> int {
             ::raise(SIGKILL);
             return 0;
         },
         false, 0},
    };
    for (const Case& c : cases) {
        ForkedChild child(c.body);
        const std::optional<int> status = child.Wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(WIFEXITED(*status) != 0, c.exited);
        if (c.exited) {
            EXPECT_EQ(WEXITSTATUS(*status), c.code);
        }
        EXPECT_EQ(child.Wait(), std::nullopt);  // reaped once
    }
}

TEST(ForkedChildTest, UnwaitedChildIsKilledAndReapedWithItsHolder) {
    pid_t pid = -1;
    {
        ForkedChild child([]() -> int {
            for (;;) ::pause();
        });
        pid = child.pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Reaped, not a zombie: the pid names no process of ours any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ForkedChildTest, MovedHolderKeepsTheChild) {
    ForkedChild first([] { return 4; });
    ForkedChild second(std::move(first));
    EXPECT_EQ(first.Wait(), std::nullopt);
    const std::optional<int> status = second.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 4);
}

}  // namespace

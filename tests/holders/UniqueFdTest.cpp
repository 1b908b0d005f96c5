// lx::UniqueFd: who closes the descriptor after a move, a release or a reset.
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {

// F_GETFD changes nothing and fails with -1 once the number no longer names an open descriptor.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesAtTheEndOfItsScope) {
    int fd = -1;
    {
        lx::UniqueFd held(openNull());
        fd = held.get();
        ASSERT_TRUE(held.valid());
        EXPECT_TRUE(isOpen(fd));
    }
    // The number has not been reused, as nothing is opened between the end of the block and this
    // check.
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, MoveHandsTheDescriptorOn) {
    lx::UniqueFd first(openNull());
    const int fd = first.get();
    lx::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), fd);
    lx::UniqueFd third;
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(isOpen(fd));
}

TEST(UniqueFd, ReleaseLeavesTheDescriptorOpen) {
    int fd = -1;
    {
        lx::UniqueFd held(openNull());
        fd = held.release();
        EXPECT_FALSE(held.valid());
    }
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
}

TEST(UniqueFd, ResetClosesTheOldDescriptor) {
    lx::UniqueFd held(openNull());
    const int old = held.get();
    // Opened while old is still open, so the kernel cannot give both the same number. Had old been
    // closed first, fresh could reuse it and isOpen(old) would be true after the reset.
    const int fresh = openNull();
    held.reset(fresh);
    EXPECT_FALSE(isOpen(old));
    EXPECT_EQ(held.get(), fresh);
    held.reset();
    EXPECT_FALSE(isOpen(fresh));
}

}  // namespace

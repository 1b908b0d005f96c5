// lxtest::ForkedChild: a copy of this process made with fork() that runs one
// function and ends with its result. A test that fails between the fork and
// its wait leaves no worker behind: the holder kills and reaps a child it
// was not asked to wait for.
#ifndef LX_TEST_FORKED_CHILD_H
#define LX_TEST_FORKED_CHILD_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace lxtest {

class ForkedChild {
public:
    // Forks; the child runs `body` and ends with _exit(what it returns), or
    // _exit(125) when it throws, so it never returns into the test runner.
    // Throws std::runtime_error in this process when fork fails.
    template <typename Body>
    explicit ForkedChild(Body&& body) : pid_(::fork()) {
        if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
        if (pid_ == 0) {
            int code = 125;
            try {
                code = body();
            } catch (...) {
            }
            ::_exit(code);
        }
    }
    ~ForkedChild() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ForkedChild(ForkedChild&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, false)) {}
    ForkedChild& operator=(ForkedChild&&) = delete;
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // Still the child's after Wait, for a test that looks for traces of it.
    pid_t pid() const { return pid_; }

    // Waits for the child to end; its wait status (for WIFEXITED and the
    // like), or nullopt when there is no child (left) to wait for.
    std::optional<int> Wait() {
        if (pid_ <= 0 || reaped_) return std::nullopt;
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (done < 0) return std::nullopt;
        return status;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

// True when `status` (from ForkedChild::Wait) is a normal end with code 0.
inline bool ExitedCleanly(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace lxtest

#endif  // LX_TEST_FORKED_CHILD_H

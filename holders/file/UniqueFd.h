// lx::UniqueFd: the one owner of a file descriptor.
//
// A UniqueFd owns one descriptor (or none, -1) and closes it when it is
// destroyed or reset. The constructor adopts a descriptor that open(),
// socket() and the like just returned; release() gives it up to a caller
// that closes it or hands it on. Move-only, like every holder here.
#ifndef LX_UNIQUE_FD_H
#define LX_UNIQUE_FD_H

#include <unistd.h>

#include <utility>

namespace lx {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Adopts `fd`.
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the current descriptor and adopts `fd`.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace lx

#endif  // LX_UNIQUE_FD_H

// Owners of a file descriptor and of a stdio stream.
#ifndef LX_COMMON_FILE_HANDLES_H
#define LX_COMMON_FILE_HANDLES_H

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace lum {
namespace obrix {

// Owns one descriptor (or none, -1) and closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    [[nodiscard]] int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// A stdio stream closed on destruction; close explicitly where the result counts.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace obrix
}  // namespace lum

#endif  // LX_COMMON_FILE_HANDLES_H

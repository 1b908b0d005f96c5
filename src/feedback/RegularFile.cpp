#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lum {
namespace obrix {

FileRead openRegularFile(const std::string& path, lx::UniqueFd& fd, off_t& size) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return FileRead::kOpenFailed;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fd.reset();
        return FileRead::kOpenFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        fd.reset();
        return FileRead::kNotRegular;
    }
    size = info.st_size;
    return FileRead::kOk;
}

ssize_t readUpTo(int fd, void* buffer, size_t size) {
    char* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

FileRead readRegularFile(const std::string& path, size_t maxBytes, std::string& content) {
    lx::UniqueFd fd;
    off_t size = 0;
    const FileRead opened = openRegularFile(path, fd, size);
    if (opened != FileRead::kOk) return opened;
    if (size < 0 || static_cast<unsigned long long>(size) > maxBytes) return FileRead::kTooLarge;
    content.resize(static_cast<size_t>(size));
    const ssize_t count = readUpTo(fd.get(), &content[0], content.size());
    if (count < 0 || static_cast<size_t>(count) != content.size()) {
        content.clear();
        return FileRead::kReadFailed;
    }
    return FileRead::kOk;
}

}  // namespace obrix
}  // namespace lum

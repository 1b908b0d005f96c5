#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "UniqueFd.h"

namespace lxfb {

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ReadStatus readFileLimited(const std::string& path, size_t limit, std::string* out) {
    // O_NONBLOCK: opening a FIFO would wait for a writer; the fstat below
    // then refuses anything but a regular file (where O_NONBLOCK does nothing).
    lx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kUnreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::kUnreadable;
    if (static_cast<unsigned long long>(st.st_size) > limit) return ReadStatus::kTooLarge;
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::kUnreadable;
        }
        if (n == 0) break;
        // The file may have grown since fstat.
        if (static_cast<size_t>(n) > limit - data.size()) return ReadStatus::kTooLarge;
        data.append(chunk, static_cast<size_t>(n));
    }
    *out = std::move(data);
    return ReadStatus::kOk;
}

bool fsyncDirectory(const std::string& dir) {
    lx::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

bool replaceFileDurably(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string target = joinPath(dir, name);
    const std::string temporary = target + ".tmp";
    {
        // A leftover of a crash goes first; then the name is created afresh
        // and never through a link planted under it, which would make this
        // write truncate whatever file the link points at.
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
        lx::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return false;
        if (!writeAll(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return fsyncDirectory(dir);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string parentDirectory(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

}  // namespace lxfb

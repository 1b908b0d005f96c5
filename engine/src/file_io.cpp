#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

char* ReadInto::room(size_t bytes) {
    if (!inLarge_ && used_ + bytes <= capacity_) return buffer_ + used_;
    if (!inLarge_) {
        if (used_ > 0) large_->assign(buffer_, used_);
        else large_->clear();
        inLarge_ = true;
    }
    if (large_->size() < used_ + bytes) large_->resize(used_ + bytes);
    return &(*large_)[used_];
}

void ReadInto::finish() {
    if (inLarge_) large_->resize(used_);
}

ReadStatus readRegularFile(const std::string& path, size_t limit, ReadInto* into) {
    // O_NONBLOCK: opening a FIFO would wait for a writer; the fstat below
    // then refuses anything but a regular file (where O_NONBLOCK does nothing).
    lx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kUnreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::kUnreadable;
    if (static_cast<unsigned long long>(st.st_size) > limit) return ReadStatus::kTooLarge;
    const size_t expected = static_cast<size_t>(st.st_size);
    constexpr size_t kChunk = 65536;
    for (;;) {
        // The file may have changed since fstat: past its size, in chunks,
        // and never more than one byte past the limit.
        size_t want = into->used_ < expected ? expected - into->used_ + 1 : kChunk;
        want = std::min(want, limit - into->used_ + 1);
        char* at = into->room(want);
        const ssize_t n = ::read(fd.get(), at, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::kUnreadable;
        }
        into->used_ += static_cast<size_t>(n);
        if (into->used_ > limit) return ReadStatus::kTooLarge;
        if (n == 0 || (static_cast<size_t>(n) < want && into->used_ >= expected)) break;
    }
    into->finish();
    return ReadStatus::kOk;
}

ReadStatus readFileLimited(const std::string& path, size_t limit, std::string* out) {
    std::string data;
    ReadInto into(nullptr, 0, &data);
    const ReadStatus status = readRegularFile(path, limit, &into);
    if (status == ReadStatus::kOk) *out = std::move(data);
    return status;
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
        lx::UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

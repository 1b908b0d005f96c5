#include "LogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <vector>

#include "Directories.h"

namespace lx {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0600;

// Opens `name` in `folder` for appending: never through a link, never a
// FIFO (O_NONBLOCK keeps the open from waiting for a reader), and only a
// regular file. An existing file of ours is narrowed to 0600.
UniqueFd OpenForAppend(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         kFileMode));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != kFileMode)
        ::fchmod(fd.get(), kFileMode);
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Numbered(const std::string& name, int n) { return name + "." + std::to_string(n); }

// Holds an exclusive flock(2) on a descriptor for its lifetime.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path) {
    if (path.empty() || !MakeParentDirectories(path, kFolderMode)) return nullptr;
    std::string folderPath, name;
    SplitPath(path, folderPath, name);
    if (name.empty()) return nullptr;
    UniqueFd folder = OpenOwnDirectory(folderPath);
    if (!folder.valid()) return nullptr;
    UniqueFd fd = OpenForAppend(folder.get(), name);
    if (!fd.valid()) return nullptr;
    struct stat st;
    const off_t size = ::fstat(fd.get(), &st) == 0 ? st.st_size : 0;
    return std::unique_ptr<LogFile>(new LogFile(name, std::move(folder), std::move(fd), size));
}

void LogFile::SetRotation(off_t maxBytes, int keptFiles) {
    rotateBytes_ = maxBytes > 0 ? maxBytes : kRotateBytes;
    keptFiles_ = keptFiles > 0 ? keptFiles : 1;
}

bool LogFile::Append(const struct iovec* lines, size_t count) {
    // Other processes append to the same file and may have rotated it.
    ResyncSize();
    if (size_ >= rotateBytes_) Rotate();
    bool ok = true;
    size_t start = 0;
    while (start < count) {
        // Up to and including the line that reaches the rotation size.
        size_t end = start;
        off_t reached = size_;
        const off_t limit = rotateBytes_;
        while (end < count && end - start < IOV_MAX && (end == start || reached < limit)) {
            reached += static_cast<off_t>(lines[end].iov_len);
            ++end;
        }
        ok = WriteAll(lines + start, end - start) && ok;
        if (size_ >= limit) Rotate();
        start = end;
    }
    return ok;
}

bool LogFile::WriteAll(const struct iovec* lines, size_t count) {
    std::vector<struct iovec> rest(lines, lines + count);
    size_t first = 0;
    while (first < rest.size()) {
        const ssize_t n = ::writev(fd_.get(), &rest[first], static_cast<int>(rest.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_ += n;
        // A short write (a full disk, a signal) resumes where it stopped.
        size_t done = static_cast<size_t>(n);
        while (first < rest.size() && done >= rest[first].iov_len) done -= rest[first++].iov_len;
        if (first < rest.size()) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    return true;
}

void LogFile::ResyncSize() {
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0) size_ = st.st_size;
}

// Several processes may reach the limit together. The one holding the lock
// on the full file renames it only while the name still refers to that
// file; the others then find a fresh file under the name and just reopen
// it, so no old copy is overwritten twice.
void LogFile::Rotate() {
    {
        FileLock fileLock(fd_.get());
        struct stat mine;
        struct stat current;
        if (::fstat(fd_.get(), &mine) == 0 &&
            ::fstatat(folder_.get(), name_.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(mine, current)) {
            for (int n = keptFiles_ - 1; n >= 1; --n) {
                ::renameat(folder_.get(), Numbered(name_, n).c_str(), folder_.get(),
                           Numbered(name_, n + 1).c_str());
            }
            ::renameat(folder_.get(), name_.c_str(), folder_.get(), Numbered(name_, 1).c_str());
        }
    }
    UniqueFd fresh = OpenForAppend(folder_.get(), name_);
    // Without a fresh file, keep writing to the old one rather than losing lines.
    if (!fresh.valid()) return;
    fd_ = std::move(fresh);
    ResyncSize();
}

}  // namespace lx

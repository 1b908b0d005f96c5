#include "LogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "Directories.h"

namespace lx {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

UniqueFd OpenForAppend(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode));
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Numbered(const std::string& path, int n) {
    return path + "." + std::to_string(n);
}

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
    UniqueFd fd = OpenForAppend(path);
    if (!fd.valid()) return nullptr;
    return std::unique_ptr<LogFile>(new LogFile(path, std::move(fd)));
}

long LogFile::Append(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    ssize_t n;
    do {
        n = ::write(fd_.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    RotateIfNeeded();
    return n;
}

void LogFile::SetRotation(off_t maxBytes, int keptFiles) {
    std::lock_guard<std::mutex> lock(mutex_);
    rotateBytes_ = maxBytes > 0 ? maxBytes : kRotateBytes;
    keptFiles_ = keptFiles > 0 ? keptFiles : 1;
}

void LogFile::RotateIfNeeded() {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0 || st.st_size < rotateBytes_) return;
    RotateLocked();
}

// Several processes may reach the limit together. The one holding the lock
// on the full file renames it only while the path still names that file;
// the others then find a fresh file under the path and just reopen it, so no
// old copy is overwritten twice.
void LogFile::RotateLocked() {
    {
        FileLock fileLock(fd_.get());
        struct stat mine;
        struct stat current;
        if (::fstat(fd_.get(), &mine) == 0 && ::stat(path_.c_str(), &current) == 0 &&
            SameFile(mine, current)) {
            for (int n = keptFiles_ - 1; n >= 1; --n) {
                ::rename(Numbered(path_, n).c_str(), Numbered(path_, n + 1).c_str());
            }
            ::rename(path_.c_str(), Numbered(path_, 1).c_str());
        }
    }
    UniqueFd fresh = OpenForAppend(path_);
    // Without a fresh file, keep writing to the old one rather than losing lines.
    if (fresh.valid()) fd_ = std::move(fresh);
}

}  // namespace lx

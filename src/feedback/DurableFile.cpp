#include "DurableFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace lum {
namespace obrix {

int FileLayer::openDirectory(const char* path) {
    return ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
int FileLayer::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int FileLayer::openAt(int dirFd, const char* name, int flags, mode_t mode) {
    return ::openat(dirFd, name, flags, mode);
}
int FileLayer::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
ssize_t FileLayer::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileLayer::fsync(int fd) { return ::fsync(fd); }
int FileLayer::close(int fd) { return ::close(fd); }
int FileLayer::renameAt(int dirFd, const char* from, const char* to) {
    return ::renameat(dirFd, from, dirFd, to);
}
int FileLayer::unlinkAt(int dirFd, const char* name) { return ::unlinkat(dirFd, name, 0); }

namespace {

// Only tests replace it, while no other thread writes files.
std::atomic<FileLayer*> g_fileLayer{nullptr};

// Distinguishes the temporary files of concurrent replacements in one
// process; the process id those of other processes.
std::atomic<unsigned long> g_temporarySequence{0};

DurableResult failure(DurableStep step, int error) { return DurableResult{step, error}; }

bool writeAll(FileLayer& files, int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = files.write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;  // a write that makes no progress has run out of room
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FileLayer& systemFileLayer() {
    static FileLayer layer;
    return layer;
}

FileLayer& currentFileLayer() {
    FileLayer* layer = g_fileLayer.load();
    return layer != nullptr ? *layer : systemFileLayer();
}

// The exchange hands back the layer that was active, null for the system's, and the destructor
// restores it, so scopes must end in reverse order of their start.
ScopedFileLayer::ScopedFileLayer(FileLayer& layer) : previous_(g_fileLayer.exchange(&layer)) {}
ScopedFileLayer::~ScopedFileLayer() { g_fileLayer.store(previous_); }

const char* durableStepName(DurableStep step) {
    switch (step) {
    case DurableStep::kNone:
        return "none";
    case DurableStep::kFolder:
        return "folder";
    case DurableStep::kCreate:
        return "create";
    case DurableStep::kWrite:
        return "write";
    case DurableStep::kSync:
        return "fsync";
    case DurableStep::kClose:
        return "close";
    case DurableStep::kRename:
        return "rename";
    case DurableStep::kSyncFolder:
        return "folder fsync";
    }
    return "?";
}

lx::UniqueFd openOwnFolder(const std::string& folder, FileLayer& files) {
    lx::UniqueFd dir(files.openDirectory(folder.c_str()));
    if (!dir.valid()) {
        // A final symbolic link makes O_NOFOLLOW | O_DIRECTORY answer ELOOP
        // or ENOTDIR depending on the system; both mean "not a folder".
        if (errno == ELOOP) errno = ENOTDIR;
        return dir;
    }
    struct stat info {};
    if (files.fstat(dir.get(), &info) != 0) return lx::UniqueFd();
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return lx::UniqueFd();
    }
    if (info.st_uid != ::geteuid()) {
        errno = EPERM;
        return lx::UniqueFd();
    }
    return dir;
}

DurableResult replaceFileDurably(const std::string& path, const void* data, size_t size,
                                 const DurableOptions& options, FileLayer& files) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return failure(DurableStep::kFolder, EISDIR);

    lx::UniqueFd dir = options.checkedFolder ? lx::UniqueFd(files.openDirectory(folder.c_str()))
                                             : openOwnFolder(folder, files);
    if (!dir.valid()) return failure(DurableStep::kFolder, errno == ELOOP ? ENOTDIR : errno);

    const std::string temporary = "." + name + ".tmp." + std::to_string(::getpid()) + "." +
                                  std::to_string(g_temporarySequence.fetch_add(1));
    int fd = files.openAt(dir.get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0) return failure(DurableStep::kCreate, errno);

    // From here on a failure removes the temporary file again.
    auto abandon = [&](DurableStep step, int error) {
        if (fd >= 0) files.close(fd);
        files.unlinkAt(dir.get(), temporary.c_str());
        return failure(step, error);
    };
    // The umask may have narrowed the mode given to openat.
    if (files.fchmod(fd, options.mode) != 0) return abandon(DurableStep::kCreate, errno);
    if (!writeAll(files, fd, static_cast<const unsigned char*>(data), size))
        return abandon(DurableStep::kWrite, errno);
    if (files.fsync(fd) != 0) return abandon(DurableStep::kSync, errno);
    if (options.keepOpen == nullptr) {
        const int closed = files.close(fd);
        fd = -1;
        if (closed != 0) return abandon(DurableStep::kClose, errno);
    }
    if (files.renameAt(dir.get(), temporary.c_str(), name.c_str()) != 0)
        return abandon(DurableStep::kRename, errno);
    if (options.keepOpen != nullptr) options.keepOpen->reset(fd);
    // The rename itself is durable only once the folder is.
    if (files.fsync(dir.get()) != 0) return failure(DurableStep::kSyncFolder, errno);
    return DurableResult{};
}

}  // namespace obrix
}  // namespace lum

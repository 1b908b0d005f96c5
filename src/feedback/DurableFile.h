// Durable replacement of a small file: the new content is written to a
// temporary file in the same folder, synced, renamed over the file and the
// folder synced, so that after a crash the file holds either its old or its
// new content, never a torn mixture.
//
// The folder must be a real directory (not a symbolic link), by default one
// owned by the process's effective user: the engine's working folder, where
// the retry queue and the dead letters live, is the process's own, and a
// folder someone else controls, or a link planted in place of one, must not
// redirect the write. Files whose path the caller has checked with
// PathTrust.h (settings, backup, GUID) set `checkedFolder` instead: their
// folder may belong to another user, as long as no one else may write it. The temporary file is
// created with O_EXCL | O_NOFOLLOW, and the rename replaces whatever sits under the file's name (a
// planted link included) instead of following it.
//
// The system calls go through a FileLayer, so tests can make any single step
// fail (ENOSPC, EIO, ...) and check that the failure reaches the caller.
#ifndef LX_FEEDBACK_DURABLE_FILE_H
#define LX_FEEDBACK_DURABLE_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "UniqueFd.h"

namespace lum {
namespace obrix {

// The file-system calls of a durable replacement. Each has the system call's
// contract: -1 with errno set on failure.
class FileLayer {
public:
    virtual ~FileLayer() = default;
    // Opens `path` as a directory without following a final symbolic link.
    virtual int openDirectory(const char* path);
    virtual int fstat(int fd, struct stat* info);
    virtual int openAt(int dirFd, const char* name, int flags, mode_t mode);
    virtual int fchmod(int fd, mode_t mode);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int renameAt(int dirFd, const char* from, const char* to);
    virtual int unlinkAt(int dirFd, const char* name);
};

// The layer that calls the system.
FileLayer& systemFileLayer();
// The layer the plug-in's file code uses: the system's, unless a test has
// installed another with ScopedFileLayer.
FileLayer& currentFileLayer();

// Installs `layer` as currentFileLayer() for its lifetime (tests only; not
// meant to be nested across threads).
class ScopedFileLayer {
public:
    explicit ScopedFileLayer(FileLayer& layer);
    ~ScopedFileLayer();
    ScopedFileLayer(const ScopedFileLayer&) = delete;
    ScopedFileLayer& operator=(const ScopedFileLayer&) = delete;

private:
    FileLayer* previous_;
};

// The step of a replacement that failed.
enum class DurableStep {
    kNone,        // it worked
    kFolder,      // folder missing, not a directory, or not ours
    kCreate,      // temporary file cannot be created
    kWrite,       // write failed (ENOSPC, EIO, ...)
    kSync,        // fsync of the file failed
    kClose,       // close of the file reported a deferred write error
    kRename,      // rename over the file failed
    kSyncFolder,  // fsync of the folder failed; the file is replaced already
};

struct DurableResult {
    DurableStep failed = DurableStep::kNone;
    int error = 0;  // errno of the failed step
    bool ok() const { return failed == DurableStep::kNone; }
    // The failure came before the rename took effect: the file still holds
    // its old content. Otherwise only the folder's fsync failed and the name
    // already refers to the new content.
    bool fileUntouched() const {
        return failed != DurableStep::kNone && failed <= DurableStep::kRename;
    }
};

// Short text for a step, for log lines.
const char* durableStepName(DurableStep step);

struct DurableOptions {
    mode_t mode = 0600;  // permission bits of the new file
    // When set, receives a write-only descriptor of the new file (the one
    // the name refers to after the rename), e.g. to track its inode.
    lx::UniqueFd* keepOpen = nullptr;
    // The caller has checked the path (links resolved, no folder on it
    // writable by others): the folder's owner is not checked again.
    bool checkedFolder = false;
};

// Replaces the file `path` (its folder is the part before the last '/') with
// `size` bytes of `data`. On any failure before the rename the old file is
// left as it was and the temporary file is removed.
DurableResult replaceFileDurably(const std::string& path, const void* data, size_t size,
                                 const DurableOptions& options = DurableOptions(),
                                 FileLayer& files = currentFileLayer());

// Opens `folder` when it is a real directory owned by the process's
// effective user; otherwise an invalid descriptor, with errno set (ENOTDIR for a link or another
// kind of file, EPERM for a folder of someone else).
lx::UniqueFd openOwnFolder(const std::string& folder, FileLayer& files = currentFileLayer());

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_DURABLE_FILE_H

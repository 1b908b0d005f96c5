// Every file-system call the spool makes, behind one seam, so that tests can
// make any of them fail on demand (a full disk, a failed sync) and recovery
// and the committer can be shown to cope. Each call answers 0 or an errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueFd.h"
#include "file_io.h"

namespace lxfb {

class SpoolFiles {
public:
    enum class Op {
        kCreate,
        kOpen,
        kAllocate,
        kMap,
        kSync,
        kTruncate,
        kRename,
        kUnlink,
        kSyncFolder,
        kReplace,
        kWrite,
        kSyncData,
        kPrivateFolder
    };

    virtual ~SpoolFiles() = default;

    // A new file, created exclusively (never through a planted link).
    virtual int create(const std::string& path, lx::UniqueFd* out);
    // An existing regular file, read-only or for writing; never a link, and never waits on a FIFO.
    virtual int open(const std::string& path, bool writable, lx::UniqueFd* out);
    virtual int allocate(int fd, size_t bytes);
    // Maps all `bytes` of the file shared.
    virtual int map(int fd, size_t bytes, bool writable, char** out);
    // msync(MS_SYNC) of [at, at + bytes) of a mapping (at page-aligned).
    virtual int sync(char* at, size_t bytes);
    virtual int syncFile(int fd);
    virtual int truncate(int fd, size_t bytes);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int unlink(const std::string& path);
    virtual int syncFolder(const std::string& dir);
    // Replaces dir/name whole: temporary file, sync, rename, folder sync.
    virtual int replace(const std::string& dir, const std::string& name, const std::string& bytes);
    // All `bytes` at offset `at` of the file (pwrite, repeated until done).
    virtual int write(int fd, const char* data, size_t bytes, uint64_t at);
    // fdatasync.
    virtual int syncData(int fd);
    // Asks the kernel to begin writing [at, at + bytes) back now; only a
    // hint, it cannot fail.
    virtual void startWriteback(int fd, uint64_t at, size_t bytes);
    // A folder only this user can enter: made 0700 when missing; an existing
    // one must be a real directory (never a link) of this user with no
    // access for others.
    virtual int privateFolder(const std::string& path);
    // A small regular file read whole (the cursor).
    virtual ReadStatus readSmall(const std::string& path, size_t limit, std::string* out);

    // The real file system.
    static SpoolFiles& system();
};

}  // namespace lxfb

/*
 * Wraps Linux file calls, turning the -1 and errno convention into a returned 0 or error number.
 * The methods create, open and map write their out parameter only on success, and a new descriptor
 * passes to the caller in a UniqueFd. No method touches member state, so threads can share one
 * instance.
 */
#include "spool_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lxfb {

int SpoolFiles::create(const std::string& path, lx::UniqueFd* out) {
    lx::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return errno;
    *out = std::move(fd);
    return 0;
}

int SpoolFiles::open(const std::string& path, bool writable, lx::UniqueFd* out) {
    lx::UniqueFd fd(
        ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) return errno;
    *out = std::move(fd);
    return 0;
}

int SpoolFiles::allocate(int fd, size_t bytes) {
    // posix_fallocate returns its error number directly and does not set errno, so the result
    // needs no conversion.
    return ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
}

int SpoolFiles::map(int fd, size_t bytes, bool writable, char** out) {
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    // Writable pages are made present by the one who makes them writable (MADV_POPULATE_WRITE).
    void* base = ::mmap(nullptr, bytes, protection, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return errno;
    *out = static_cast<char*>(base);
    return 0;
}

int SpoolFiles::sync(char* at, size_t bytes) {
    return ::msync(at, bytes, MS_SYNC) == 0 ? 0 : errno;
}

int SpoolFiles::syncFile(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int SpoolFiles::truncate(int fd, size_t bytes) {
    return ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
}

int SpoolFiles::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SpoolFiles::unlink(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int SpoolFiles::syncFolder(const std::string& dir) {
    return fsyncDirectory(dir) ? 0 : (errno != 0 ? errno : EIO);
}

int SpoolFiles::replace(const std::string& dir, const std::string& name, const std::string& bytes) {
    // Cleared first so that a failure which sets no errno is answered as EIO, not as a stale value
    // from an earlier call.
    errno = 0;
    return replaceFileDurably(dir, name, bytes) ? 0 : (errno != 0 ? errno : EIO);
}

int SpoolFiles::write(int fd, const char* data, size_t bytes, uint64_t at) {
    // A short write moves all three values on: if 6000 of 10000 bytes at offset 4096 are written,
    // 4000 remain, at 10096. EINTR repeats the call unchanged; a result of 0 ends as EIO, since
    // retrying could loop for ever.
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, data, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        bytes -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return 0;
}

int SpoolFiles::syncData(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

// Neither waits for the data nor flushes metadata or the device's cache, so durability still needs
// syncData or syncFile.
void SpoolFiles::startWriteback(int fd, uint64_t at, size_t bytes) {
    ::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
}

int SpoolFiles::privateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // The mask covers the group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0
    // and passes.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EPERM;
    return 0;
}

ReadStatus SpoolFiles::readSmall(const std::string& path, size_t limit, std::string* out) {
    return readFileLimited(path, limit, out);
}

SpoolFiles& SpoolFiles::system() {
    static SpoolFiles files;
    return files;
}

}  // namespace lxfb

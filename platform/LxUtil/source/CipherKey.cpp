#include "CipherKey.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "Directories.h"
#include "ExportedApi.h"
#include "UniqueFd.h"
#include "UtilDebug.h"

namespace lx {

namespace {

constexpr mode_t kKeyFolderMode = 0700;
constexpr mode_t kKeyFileMode = 0600;

enum class ReadResult { kOk, kMissing, kBad };

bool ReadExactly(int fd, unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteExactly(int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The key is ours alone: its folder and the file belong to the process's
// user, nobody else may write either, and nobody else may read the key.
// `fault` receives what is wrong, naming the path.
std::string RightNeeded(int error, const char* right) {
    return error == EACCES || error == EPERM ? std::string(" (") + right + " permission needed)"
                                             : "";
}

// The key's folder, when it is ours; kMissing when it does not exist yet.
ReadResult OpenKeyFolder(const std::string& path, UniqueFd& dir, std::string& name,
                         std::string& fault) {
    std::string folder;
    SplitPath(path, folder, name);
    dir.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        const int error = errno;
        if (error == ENOENT) return ReadResult::kMissing;
        fault = error == ELOOP || error == ENOTDIR
                    ? "key folder " + folder + " is not a folder"
                    : "key folder " + folder + " cannot be opened: " + strerror(error) +
                          RightNeeded(error, "search");
        return ReadResult::kBad;
    }
    struct stat st;
    if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fault = "key folder " + folder + " is not a folder";
        return ReadResult::kBad;
    }
    if (st.st_uid != ::geteuid()) {
        fault = "key folder " + folder + " is owned by another user (uid " +
                std::to_string(st.st_uid) + ")";
        return ReadResult::kBad;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fault = "key folder " + folder + " is writable by group or others";
        return ReadResult::kBad;
    }
    return ReadResult::kOk;
}

// The key is read only from a regular file in a folder of ours, never
// through a link planted in its place nor from a FIFO that would block.
ReadResult ReadKeyFile(const std::string& path, CipherKey& key, std::string& fault) {
    UniqueFd dir;
    std::string name;
    const ReadResult folder = OpenKeyFolder(path, dir, name, fault);
    if (folder != ReadResult::kOk) return folder;
    UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT) return ReadResult::kMissing;
        fault = error == ELOOP ? "key " + path + " is a link"
                               : "key " + path + " cannot be read: " + strerror(error) +
                                     RightNeeded(error, "read");
        return ReadResult::kBad;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fault = "key " + path + " is not a regular file";
        return ReadResult::kBad;
    }
    if (st.st_uid != ::geteuid()) {
        fault = "key " + path + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
        return ReadResult::kBad;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fault = "key " + path + " is writable by group or others";
        return ReadResult::kBad;
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        fault = "key " + path + " is readable by group or others";
        return ReadResult::kBad;
    }
    if (st.st_size != static_cast<off_t>(kCipherKeyBytes) ||
        !ReadExactly(fd.get(), key.bytes, kCipherKeyBytes)) {
        fault = "key " + path + " does not hold one key of " + std::to_string(kCipherKeyBytes) +
                " bytes";
        return ReadResult::kBad;
    }
    return ReadResult::kOk;
}

// The key is written to a private temporary file first and then linked
// under its name, so no process ever reads a half-written key; when another
// process links its key first, that one wins and is read back.
ReadResult CreateKeyFile(const std::string& path, CipherKey& key, std::string& fault) {
    std::string folder;
    std::string name;
    SplitPath(path, folder, name);
    if (!MakeParentDirectories(path, kKeyFolderMode)) {
        const int error = errno;
        fault = "key folder " + folder + " cannot be made: " + strerror(error) +
                RightNeeded(error, "write");
        return ReadResult::kBad;
    }
    UniqueFd dir;
    if (OpenKeyFolder(path, dir, name, fault) != ReadResult::kOk) {
        if (fault.empty()) fault = "key folder " + folder + " cannot be opened";
        return ReadResult::kBad;
    }
    const std::string temporary =
        name + ".new." + std::to_string(getpid()) + "." + std::to_string(gettid());
    ::unlinkat(dir.get(), temporary.c_str(), 0);  // left by a process that died here
    UniqueFd fd(::openat(dir.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode));
    if (!fd.valid()) {
        const int error = errno;
        fault = "key " + path + " cannot be made: " + strerror(error) + RightNeeded(error, "write");
        return ReadResult::kBad;
    }

    CipherKey fresh;
    const bool written =
        ::fchmod(fd.get(), kKeyFileMode) == 0 && RAND_bytes(fresh.bytes, kCipherKeyBytes) == 1 &&
        WriteExactly(fd.get(), fresh.bytes, kCipherKeyBytes) && ::fsync(fd.get()) == 0;
    fd.reset();
    const bool linked =
        written && ::linkat(dir.get(), temporary.c_str(), dir.get(), name.c_str(), 0) == 0;
    const int linkError = errno;
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    if (linked) {
        // The new name is durable only once the folder is.
        ::fsync(dir.get());
        memcpy(key.bytes, fresh.bytes, kCipherKeyBytes);
        OPENSSL_cleanse(fresh.bytes, kCipherKeyBytes);
        return ReadResult::kOk;
    }
    OPENSSL_cleanse(fresh.bytes, kCipherKeyBytes);
    if (written && linkError == EEXIST) return ReadKeyFile(path, key, fault);
    fault = "key " + path + " cannot be written: " + strerror(written ? linkError : errno);
    return ReadResult::kBad;
}

struct KeyCache {
    std::mutex mutex;
    std::string path;     // guarded by mutex: the key file `key` came from
    CipherKey key;        // guarded by mutex
    bool loaded = false;  // guarded by mutex
    std::string fault;    // guarded by mutex: why the last load failed, "" after a good one
};

KeyCache& Cache() {
    // Never destroyed: threads may still encipher while the process exits.
    static KeyCache* cache = new KeyCache;
    return *cache;
}

}  // namespace

bool LoadCipherKey(CipherKey& key) {
    KeyCache& cache = Cache();
    const std::string path = LxProductPath(LX_CIPHER_KEY_FILE);
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.loaded || cache.path != path) {
        std::string fault;
        ReadResult result = ReadKeyFile(path, cache.key, fault);
        if (result == ReadResult::kMissing) result = CreateKeyFile(path, cache.key, fault);
        if (result != ReadResult::kOk) {
            if (fault.empty()) fault = "key " + path + " cannot be used";
            // One line per fault, not one per text deciphered.
            if (fault != cache.fault)
                UtilLog(3, "%s refuses the %s", "LoadCipherKey", fault.c_str());
            cache.fault = fault;
            cache.loaded = false;
            return false;
        }
        cache.fault.clear();
        cache.path = path;
        cache.loaded = true;
    }
    memcpy(key.bytes, cache.key.bytes, kCipherKeyBytes);
    return true;
}

std::string CipherKeyFault() {
    KeyCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.fault;
}

}  // namespace lx

std::string LxCipherKeyFault() { return lx::CipherKeyFault(); }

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

// The key's folder, when it is ours; kMissing when it does not exist yet.
ReadResult OpenKeyFolder(const std::string& path, UniqueFd& dir, std::string& name) {
    std::string folder;
    SplitPath(path, folder, name);
    dir = OpenOwnDirectory(folder);
    if (dir.valid()) return ReadResult::kOk;
    return errno == ENOENT ? ReadResult::kMissing : ReadResult::kBad;
}

// The key is read only from a regular file in a folder of ours, never
// through a link planted in its place nor from a FIFO that would block.
ReadResult ReadKeyFile(const std::string& path, CipherKey& key) {
    UniqueFd dir;
    std::string name;
    const ReadResult folder = OpenKeyFolder(path, dir, name);
    if (folder != ReadResult::kOk) return folder;
    UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kBad;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(kCipherKeyBytes)) {
        return ReadResult::kBad;
    }
    return ReadExactly(fd.get(), key.bytes, kCipherKeyBytes) ? ReadResult::kOk : ReadResult::kBad;
}

// The key is written to a private temporary file first and then linked
// under its name, so no process ever reads a half-written key; when another
// process links its key first, that one wins and is read back.
ReadResult CreateKeyFile(const std::string& path, CipherKey& key) {
    if (!MakeParentDirectories(path, kKeyFolderMode)) return ReadResult::kBad;
    UniqueFd dir;
    std::string name;
    if (OpenKeyFolder(path, dir, name) != ReadResult::kOk) return ReadResult::kBad;
    const std::string temporary =
        name + ".new." + std::to_string(getpid()) + "." + std::to_string(gettid());
    ::unlinkat(dir.get(), temporary.c_str(), 0);  // left by a process that died here
    UniqueFd fd(::openat(dir.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode));
    if (!fd.valid()) return ReadResult::kBad;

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
    if (written && linkError == EEXIST) return ReadKeyFile(path, key);
    return ReadResult::kBad;
}

struct KeyCache {
    std::mutex mutex;
    std::string path;     // guarded by mutex: the key file `key` came from
    CipherKey key;        // guarded by mutex
    bool loaded = false;  // guarded by mutex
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
        ReadResult result = ReadKeyFile(path, cache.key);
        if (result == ReadResult::kMissing) result = CreateKeyFile(path, cache.key);
        if (result != ReadResult::kOk) {
            UtilLog(4, "%s cannot use the key file %s", "LoadCipherKey", path.c_str());
            cache.loaded = false;
            return false;
        }
        cache.path = path;
        cache.loaded = true;
    }
    memcpy(key.bytes, cache.key.bytes, kCipherKeyBytes);
    return true;
}

}  // namespace lx

/*
 * Prepares the folder of a file for openat(): missing folders are made level by level, a path is
 * cut into folder and name, and the folder is opened and then checked through its descriptor.
 */
#include "Directories.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lx {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeParentDirectories(const std::string& filePath, mode_t mode) {
    const std::string::size_type slash = filePath.find_last_of('/');
    // A bare name, or a file directly under "/", has no folder to make.
    if (slash == std::string::npos || slash == 0) return true;
    const std::string parent = filePath.substr(0, slash);
    if (IsDirectory(parent)) return true;

    // Walk down from the top so every missing level is made in order; another
    // process making the same folder at the same time is not an error.
    for (std::string::size_type pos = 1; pos <= parent.size(); ++pos) {
        // For the parent "/a/b" this stops at pos 2 ("/a") and pos 4 ("/a/b"); starting at 1 skips
        // the empty prefix before a leading slash.
        if (pos != parent.size() && parent[pos] != '/') continue;
        const std::string prefix = parent.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // mkdir also gives EEXIST when a plain file has the name, so only this check settles success.
    return IsDirectory(parent);
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::string::size_type slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

UniqueFd OpenOwnDirectory(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ELOOP) errno = ENOTDIR;
        return dir;
    }
    struct stat st;
    // Asking the descriptor, not the path, ties the answers to the folder that later openat()
    // calls will use.
    if (::fstat(dir.get(), &st) != 0) return UniqueFd();
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return UniqueFd();
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return UniqueFd();
    }
    return dir;
}

}  // namespace lx

#include "Directories.h"

#include <errno.h>
#include <sys/stat.h>

namespace lx {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeParentDirectories(const std::string& filePath, mode_t mode) {
    const std::string::size_type slash = filePath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string parent = filePath.substr(0, slash);
    if (IsDirectory(parent)) return true;

    // Walk down from the top so every missing level is made in order; another
    // process making the same folder at the same time is not an error.
    for (std::string::size_type pos = 1; pos <= parent.size(); ++pos) {
        if (pos != parent.size() && parent[pos] != '/') continue;
        const std::string prefix = parent.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return IsDirectory(parent);
}

}  // namespace lx

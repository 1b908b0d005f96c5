#include "PathTrust.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LxLogging.h"

namespace lum {
namespace obrix {
namespace {

constexpr int kMaxLinks = 16;  // as many links as we follow before giving up

void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::string::size_type slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder `folder` with every link resolved; empty when it does not exist.
std::string realFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool othersMayWrite(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Every folder from `folder` (a real path) up to "/"; false with `reason`
// at the first one others may write. The sticky bit counts only above the
// file's own folder: in that one, others could make the names the store
// creates (its backup folder) before it does.
bool foldersTrusted(const std::string& folder, std::string& reason) {
    std::string current = folder;
    for (bool own = true;; own = false) {
        struct stat info {};
        if (::stat(current.c_str(), &info) != 0) {
            reason = "folder " + current + " cannot be examined: " + std::strerror(errno);
            return false;
        }
        if (othersMayWrite(info) && (own || (info.st_mode & S_ISVTX) == 0)) {
            reason = "folder " + current + " is writable by group or others";
            return false;
        }
        if (current == "/") return true;
        const std::string::size_type slash = current.rfind('/');
        current = slash == 0 || slash == std::string::npos ? "/" : current.substr(0, slash);
    }
}

}  // namespace

PathTrust checkPathTrust(const std::string& path) {
    PathTrust trust;
    std::string current = path;
    for (int links = 0;; ++links) {
        std::string folder, name;
        splitPath(current, folder, name);
        const std::string real = realFolder(folder);
        if (real.empty()) {
            trust.reason = "folder " + folder + " cannot be used: " + std::strerror(errno);
            return trust;
        }
        if (!foldersTrusted(real, trust.reason)) return trust;
        current = (real == "/" ? "/" : real + "/") + name;

        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) break;  // not made yet: the folders decide
        if (S_ISLNK(info.st_mode)) {
            if (links == kMaxLinks) {
                trust.reason = path + " leads through too many links";
                return trust;
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
            if (length < 0) {
                trust.reason = "link " + current + " cannot be read: " + std::strerror(errno);
                return trust;
            }
            target[length] = '\0';
            current = target[0] == '/' ? std::string(target) : real + "/" + target;
            continue;
        }
        // A FIFO or device is never read nor written through; a write
        // renames a new file over it.
        if (S_ISREG(info.st_mode) && othersMayWrite(info)) {
            trust.reason = current + " is writable by group or others";
            return trust;
        }
        break;
    }
    trust.trusted = true;
    trust.resolved = current;
    return trust;
}

std::string trustedPathFor(const std::string& path, const char* caller) {
    const PathTrust trust = checkPathTrust(path);
    if (trust.trusted) return trust.resolved;
    LXLOG(LX_LOG_ERROR, caller, "refuses %s: %s", path.c_str(), trust.reason.c_str());
    return std::string();
}

}  // namespace obrix
}  // namespace lum

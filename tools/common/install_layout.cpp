/*
 * Derives the product's locations from the path of the running executable. The root is the
 * executable's folder without its trailing /bin, accepted only when the common folder exists
 * beneath it; the anchor lookup and the environment default both build on that answer. An empty
 * string stands for "not found" throughout.
 */
#include "install_layout.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lx_tools {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ExecutableDir() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    const std::string program(self, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

std::string InstalledProductRoot() {
    const std::string dir = ExecutableDir();
    const std::string bin = "/bin";
    // The size test also rules out a program in /bin itself, whose root would be the empty string
    // that means "not found". For /opt/x/bin the root is /opt/x.
    if (dir.size() <= bin.size() || dir.compare(dir.size() - bin.size(), bin.size(), bin) != 0) {
        return {};
    }
    std::string root = dir.substr(0, dir.size() - bin.size());
    return IsDirectory(root + kProductCommonDir) ? root : std::string();
}

std::string BundledTrustAnchors() {
    const std::string installed = InstalledProductRoot();
    if (!installed.empty()) {
        const std::string path = installed + kProductCommonDir + kTrustAnchorsFile;
        return IsFile(path) ? path : std::string();
    }
    const std::string dir = ExecutableDir();
    const std::string built = dir + "/.." + kTrustAnchorsFile;
    return !dir.empty() && IsFile(built) ? built : std::string();
}

void DefaultProductRootToInstallation() {
    const char* root = getenv("LUMORANDIX_ROOT");
    if (root != nullptr && *root != '\0') return;
    const std::string installed = InstalledProductRoot();
    // Overwriting is needed because the variable may exist but be empty.
    if (!installed.empty()) setenv("LUMORANDIX_ROOT", installed.c_str(), 1);
}

}  // namespace lx_tools

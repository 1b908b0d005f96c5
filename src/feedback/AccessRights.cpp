#include "AccessRights.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "LxLogging.h"
#include "LxUtil.h"

namespace lum {
namespace obrix {
namespace {

const char* const kLogFolder = "/var/log/Lumorandix/LxccCore";
const char* const kSettingsFile = LX_CONF_DIR "/LxFeedBack.conf.plist";

bool allowed(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool exists(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) == 0;
}

std::string parentOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string noRight(const std::string& what, const std::string& path, const char* right) {
    return what + " " + path + ": no " + right + " permission for uid " +
           std::to_string(::geteuid());
}

// A folder or file to be made at `path`: the nearest existing folder above
// it must take new entries.
void checkCreatable(const std::string& what, const std::string& path,
                    std::vector<std::string>& lines) {
    std::string existing = parentOf(path);
    while (existing != "/" && !exists(existing)) existing = parentOf(existing);
    if (!allowed(existing, W_OK | X_OK))
        lines.push_back(noRight(what, path, "write") + " (to make it in " + existing + ")");
}

}  // namespace

std::vector<std::string> missingRights() {
    std::vector<std::string> lines;
    const char* root = std::getenv(LX_PRODUCT_ROOT_ENV);
    if (root != nullptr && *root != '\0' && exists(root) && !allowed(root, X_OK))
        lines.push_back(noRight("the product root", root, "search"));

    const std::string logFolder = LxProductPath(kLogFolder);
    if (!exists(logFolder)) checkCreatable("the log folder", logFolder, lines);
    else if (!allowed(logFolder, W_OK | X_OK))
        lines.push_back(noRight("the log folder", logFolder, "write"));

    const std::string settings = LxProductPath(kSettingsFile);
    if (exists(settings)) {
        if (!allowed(settings, R_OK))
            lines.push_back(noRight("the settings file", settings, "read"));
        // A save replaces the file: its folder takes the new one.
        if (!allowed(parentOf(settings), W_OK | X_OK))
            lines.push_back(noRight("the settings file", settings, "write") + " (on its folder " +
                            parentOf(settings) + ")");
    }

    const std::string key = LxProductPath(LX_CIPHER_KEY_FILE);
    if (!exists(key)) checkCreatable("the settings key", key, lines);
    else if (!allowed(key, R_OK)) lines.push_back(noRight("the settings key", key, "read"));
    return lines;
}

void reportMissingRights(const char* caller) {
    for (const std::string& line : missingRights()) {
        if (g_debugLogContext != nullptr && LxccIsEnableLog(g_debugLogContext, LX_LOG_ERROR)) {
            LXLOG(LX_LOG_ERROR, caller, "%s", line.c_str());
        } else {
            std::fprintf(stderr, "LxFeedBack: %s %s\n", caller, line.c_str());
        }
    }
}

}  // namespace obrix
}  // namespace lum

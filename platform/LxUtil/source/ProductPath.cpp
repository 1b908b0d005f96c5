/*
 * Moves absolute paths under the root named by an environment variable, read again on each call,
 * and finds regular files in the configuration directory there.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "ExportedApi.h"

std::string LxProductPath(const char* absolutePath) {
    const std::string path = absolutePath ? absolutePath : "";
    const char* root = getenv(LX_PRODUCT_ROOT_ENV);
    if (!root || !*root) return path;
    // A root of "/" is trimmed to nothing, which leaves the path unchanged.
    std::string rooted = root;
    // "/srv/r/" + "/Library" must not become "/srv/r//Library".
    while (!rooted.empty() && rooted.back() == '/') rooted.pop_back();
    return rooted + path;
}

char* LxGetFilePath(char* buffer, int size, const char* fileName) {
    if (!buffer || size <= 0 || !fileName || !*fileName) return nullptr;
    const std::string path = LxProductPath(LX_CONF_DIR) + "/" + fileName;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The extra byte is the NUL. A path that does not fit gives null and leaves the buffer
    // untouched.
    if (path.size() + 1 > static_cast<size_t>(size)) return nullptr;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return buffer;
}

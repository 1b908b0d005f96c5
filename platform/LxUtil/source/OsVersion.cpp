/*
 * Builds one line naming the distribution and the running kernel, from an os-release file and
 * uname(). Either half may be missing; the text is "unknown" only when both are.
 */
#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "ExportedApi.h"

namespace {

// The value of PRETTY_NAME in an os-release file, without its quotes;
// empty when the file or the key is missing.
std::string ReadPrettyName(const char* path) {
    std::ifstream in(path);
    const std::string key = "PRETTY_NAME=";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // The size test keeps a lone quote character from counting as both the opening and the
        // closing quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // The backslash is dropped and the character after it kept, so a\$b gives a$b; a
            // backslash at the very end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped.push_back(value[i]);
        }
        return unescaped;
    }
    return "";
}

// "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64"
std::string ComputeOsVersion() {
    std::string pretty = ReadPrettyName("/etc/os-release");
    if (pretty.empty()) pretty = ReadPrettyName("/usr/lib/os-release");
    std::string kernel;
    struct utsname names;
    if (uname(&names) == 0) {
        kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
    }
    if (pretty.empty()) return kernel.empty() ? "unknown" : kernel;
    return kernel.empty() ? pretty : pretty + "; " + kernel;
}

}  // namespace

const std::string& LxGetOsVersion() {
    // Computed once, even when several threads make the first call together.
    static const std::string version = ComputeOsVersion();
    return version;
}

/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and splits text into
 * lines.
 */
#include "tool_test_helpers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lxfb_test {

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a" and "": the unfinished "b" is dropped.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

}  // namespace lxfb_test

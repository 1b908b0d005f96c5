/*
 * Reads log files back and builds the regular expressions their lines must match; the whole-line
 * pattern extends the prefix pattern, so the line layout is written down once.
 */
#include "LogTestSupport.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    // A file that cannot be opened gives no lines, just like an empty one.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string LinePrefixPattern(const std::string& levelName, const std::string& module) {
    return R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[\d+:\d+\] )" + levelName + " " +
           module + ": ";
}

std::string LinePattern(const std::string& levelName, const std::string& module) {
    return LinePrefixPattern(levelName, module) + ".*$";
}

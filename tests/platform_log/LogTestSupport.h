// Temporary folders and file reading for the log tests.
#ifndef LOG_TEST_SUPPORT_H
#define LOG_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "TempDir.h"

using lxtest::TempDir;

std::vector<std::string> ReadLines(const std::string& path);
bool FileExists(const std::string& path);

// A regular expression for the start of a line of `module` at a level name,
// up to the message.
std::string LinePrefixPattern(const std::string& levelName, const std::string& module);
// The same for a whole line with any message.
std::string LinePattern(const std::string& levelName, const std::string& module);

#endif  // LOG_TEST_SUPPORT_H

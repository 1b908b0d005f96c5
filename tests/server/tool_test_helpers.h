// The tool tests' names for the shared test helpers, and small file helpers.
#ifndef LXFB_TOOL_TEST_HELPERS_H
#define LXFB_TOOL_TEST_HELPERS_H

#include "ChildProcess.h"
#include "TempDir.h"

#include <string>
#include <vector>

namespace lxfb_test {

using lxtest::ChildOptions;
using lxtest::ChildProcess;
using lxtest::ProcessResult;
using lxtest::RunProcess;
using lxtest::TempDir;

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// The lines of `text` that end in '\n', without it.
std::vector<std::string> Lines(const std::string& text);

}  // namespace lxfb_test

#endif

#ifndef LX_TOOLS_TOOL_VERSION_H
#define LX_TOOLS_TOOL_VERSION_H

namespace lx_tools {

// Prints "<tool> (LxFeedBack) <version>" on standard output: what every
// tool answers to --version.
void PrintVersion(const char* tool);

// True when `argument` asks for the version ("--version").
bool IsVersionOption(const char* argument);

}  // namespace lx_tools

#endif

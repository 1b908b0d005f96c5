#ifndef OBRIX_HOST_RESULT_NAMES_H
#define OBRIX_HOST_RESULT_NAMES_H

#include <string>

namespace obrix_host {

// The name of a command result: the plug-in's own codes (0, 200xx) from the
// table in result_names.cpp, every other code from the engine's table, since
// the plug-in passes engine statuses on unchanged.
const char* ResultName(int code);
// "20002 bad parameter", "-11 attached file unreadable".
std::string NamedResult(int code);
// True for 0 and the plug-in's 200xx codes; false for an engine status.
bool IsPluginResult(int code);

}  // namespace obrix_host

#endif

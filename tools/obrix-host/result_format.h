#ifndef OBRIX_HOST_RESULT_FORMAT_H
#define OBRIX_HOST_RESULT_FORMAT_H

#include <map>
#include <string>
#include <vector>

#include "command_def.h"
#include "plugin_session.h"

namespace obrix_host {

// Prints one finished command, as text or as one JSON object.
void PrintResult(const SubcommandDef& def, const DispatchResult& result);
// The closing line of a send: how many results were 0 and how many not.
void PrintSendSummary(const SubcommandDef& def, uint64_t sent, int first_failure,
                      const std::map<int, uint64_t>& codes, const std::string& problem);
void PrintTable(int code, const std::vector<CommandEntry>& entries);
// LxPluginInitialize returned `code`, not 0.
void PrintInitializeFailure(int code);
// A subcommand that could not run (usage error in the shell, for instance).
void PrintNotRun(const std::string& name, const std::string& problem);

}  // namespace obrix_host

#endif

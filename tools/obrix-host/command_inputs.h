#ifndef OBRIX_HOST_COMMAND_INPUTS_H
#define OBRIX_HOST_COMMAND_INPUTS_H

#include "command_def.h"

namespace obrix_host {

// Input builders of the subcommand table; each returns "" or a usage error.
std::string BuildNoInput(const std::vector<std::string>& args, const BuildContext& context,
                         ParsedCommand& command);
std::string BuildDebugLevel(const std::vector<std::string>& args, const BuildContext& context,
                            ParsedCommand& command);
std::string BuildSetServer(const std::vector<std::string>& args, const BuildContext& context,
                           ParsedCommand& command);
// set-proxy and refresh-keychain: a ProxyData from one flag per field.
std::string BuildProxyData(const std::vector<std::string>& args, const BuildContext& context,
                           ParsedCommand& command);
std::string BuildSend(const std::vector<std::string>& args, const BuildContext& context,
                      ParsedCommand& command);
// The plug-in refuses an empty input with 20002, and a record without any
// field encodes to nothing.
std::string ExplainSendResult(int code, const std::string& input);
std::string BuildSleep(const std::vector<std::string>& args, const BuildContext& context,
                       ParsedCommand& command);

}  // namespace obrix_host

#endif

#ifndef OBRIX_HOST_COMMAND_OUTPUTS_H
#define OBRIX_HOST_COMMAND_OUTPUTS_H

#include "command_def.h"

namespace obrix_host {

// Output decoders of the subcommand table: only the fields present in the
// message appear in the JSON object.
std::string DecodeServerInfo(const std::string& output, Json& decoded);
std::string DecodeProxyInfo(const std::string& output, Json& decoded);
std::string DecodeGuid(const std::string& output, Json& decoded);

}  // namespace obrix_host

#endif

#ifndef OBRIX_HOST_USAGE_H
#define OBRIX_HOST_USAGE_H

#include "command_def.h"

namespace obrix_host {

void PrintToolHelp();
void PrintSubcommandHelp(const SubcommandDef& def);
void PrintShellHelp();
// "obrix-host: <error>" and a pointer to --help on stderr; returns kExitUsage.
int UsageError(const std::string& error);
// A command that cannot run for another reason (a file it needs cannot be
// read): the same exit status, without the pointer to the usage.
int InputError(const std::string& error);

}  // namespace obrix_host

#endif

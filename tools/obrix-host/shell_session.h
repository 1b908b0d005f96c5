#ifndef OBRIX_HOST_SHELL_SESSION_H
#define OBRIX_HOST_SHELL_SESSION_H

#include <istream>

#include "command_runner.h"

namespace obrix_host {

// Runs one subcommand per line of `input` until its end or a stop. Returns
// true when no line had a usage error.
bool RunShell(std::istream& input, CommandRunner& runner, StopSignal& stop);

}  // namespace obrix_host

#endif

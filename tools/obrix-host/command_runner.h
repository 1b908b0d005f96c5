#ifndef OBRIX_HOST_COMMAND_RUNNER_H
#define OBRIX_HOST_COMMAND_RUNNER_H

#include <atomic>

#include "command_def.h"
#include "plugin_session.h"
#include "stop_signal.h"

namespace obrix_host {

// Runs parsed subcommands against the one initialized plug-in and prints
// their results. Remembers whether every command returned 0.
class CommandRunner {
 public:
  CommandRunner(PluginSession& session, StopSignal& stop) : session_(session), stop_(stop) {}

  // Returns true when the command (every repetition of it) returned 0.
  bool Run(const SubcommandDef& def, ParsedCommand& command);
  void MarkFailed() { all_zero_ = false; }
  bool all_zero() const { return all_zero_; }

 private:
  bool RunOnce(const SubcommandDef& def, ParsedCommand& command);
  bool RunRepeated(const SubcommandDef& def, ParsedCommand& command);
  bool RunTable();
  bool RunSleep(const ParsedCommand& command);

  PluginSession& session_;
  StopSignal& stop_;
  std::atomic<bool> all_zero_{true};  // read by the signal watcher for the exit status
};

}  // namespace obrix_host

#endif

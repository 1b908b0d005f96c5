#ifndef OBRIX_HOST_RESULT_FORMAT_H
#define OBRIX_HOST_RESULT_FORMAT_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_def.h"
#include "delivery_format.h"
#include "plugin_session.h"

namespace obrix_host {

// One finished command and what obrix-host knows about its result.
struct CommandReport {
    std::string name;                       // instead of the result's name when not empty
    std::string detail;                     // why, after the result's name
    std::string warning;                    // something the user must act on
    std::vector<std::string> plugin_lines;  // the plug-in's errors and warnings meanwhile
};

// The retry queue after a send, as the plug-in's log showed it.
struct RetryQueueReport {
    uint64_t queued = 0;  // records waiting when the sending ended
    uint64_t left = 0;    // still waiting when obrix-host stopped waiting
    long waited_ms = 0;
};

struct SendReport {
    uint64_t sent = 0;
    int first_failure = 0;
    std::map<int, uint64_t> codes;  // result -> how many times
    std::string problem;            // why sending stopped early
    std::string detail;             // why the first failure, as CommandReport
    std::optional<RetryQueueReport> retry_queue;
    std::optional<DeliveryReport> delivery;  // a one-shot send that followed its records
};

// Prints one finished command, as text or as one JSON object.
void PrintResult(const SubcommandDef& def, const DispatchResult& result,
                 const CommandReport& report);
// The closing line of a send: how many results were 0 and how many not.
void PrintSendSummary(const SubcommandDef& def, const SendReport& report);
void PrintTable(int code, const std::vector<CommandEntry>& entries);
// LxPluginInitialize returned `code`, not 0: the reasons the plug-in logged
// for this run and where its log is.
void PrintInitializeFailure(int code, const std::string& log_path,
                            const std::vector<std::string>& reasons);
// A subcommand that could not run (usage error in the shell, for instance).
void PrintNotRun(const std::string& name, const std::string& problem);

}  // namespace obrix_host

#endif

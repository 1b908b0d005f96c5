// obrix-host: loads the feedback plug-in and runs its commands. See usage.cpp.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "arg_parser.h"
#include "command_runner.h"
#include "dead_letters_command.h"
#include "exit_codes.h"
#include "install_layout.h"
#include "notification_printer.h"
#include "output_sink.h"
#include "plugin_library.h"
#include "plugin_log.h"
#include "plugin_observer.h"
#include "plugin_session.h"
#include "result_format.h"
#include "shell_session.h"
#include "signal_watcher.h"
#include "stop_signal.h"
#include "subcommand_parser.h"
#include "tool_version.h"
#include "usage.h"

namespace obrix_host {
namespace {

constexpr int64_t kMaxWaitSeconds = 3600;
constexpr size_t kInitializeReasonsShown = 8;

struct HostOptions {
    std::string plugin_path;
    bool json = false;
    bool help = false;
    bool version = false;
    std::chrono::milliseconds wait{10000};
    std::vector<std::string> words;  // the subcommand and its arguments
};

// Global options come before the subcommand.
std::string ParseHostOptions(int argc, char** argv, HostOptions& options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (lx_tools::IsVersionOption(arg.c_str())) {
            options.version = true;
        } else if (arg == "--wait" || arg.rfind("--wait=", 0) == 0) {
            std::string value;
            if (arg == "--wait") {
                if (i + 1 >= argc) return "--wait needs SECONDS";
                value = argv[++i];
            } else {
                value = arg.substr(7);
            }
            const auto seconds = ParseInteger(value, 0, kMaxWaitSeconds);
            if (!seconds)
                return "--wait expects whole seconds from 0 to " + std::to_string(kMaxWaitSeconds);
            options.wait = std::chrono::seconds(*seconds);
        } else if (arg == "--plugin" && i + 1 < argc) {
            options.plugin_path = argv[++i];
        } else if (arg.rfind("--plugin=", 0) == 0) {
            options.plugin_path = arg.substr(9);
        } else if (arg.rfind("--", 0) == 0) {
            return "unknown option " + arg;
        } else {
            break;
        }
    }
    options.words.assign(argv + i, argv + argc);
    if (options.plugin_path.empty()) options.plugin_path = DefaultPluginPath();
    return {};
}

int ExitStatus(bool all_zero) { return all_zero ? kExitOk : kExitCommandFailed; }

std::vector<std::string> LastOf(std::vector<std::string> lines, size_t count) {
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

// Loads, initializes, runs and finalizes; `run` does the commands.
// `one_shot`: the session ends after this one command.
template <typename Run>
int WithPlugin(const HostOptions& options, bool one_shot, Run run) {
    lx_tools::SignalWatcher::BlockTerminationSignals();  // before any thread, the plug-in's too
    std::string reason;
    const std::unique_ptr<PluginLibrary> library = PluginLibrary::Load(options.plugin_path, reason);
    if (!library) {
        std::fprintf(stderr, "obrix-host: %s\n", reason.c_str());
        return kExitUsage;
    }
    // Made before initialize: everything the plug-in logs for this run is read.
    PluginObserver observer(PluginLogPath());
    int init_code = 0;
    PluginSession session(*library, PrintNotification, init_code);
    if (init_code != 0) {
        observer.Update();
        PrintInitializeFailure(init_code, observer.log_path(),
                               LastOf(observer.ProblemsAfter(0), kInitializeReasonsShown));
        return kExitCommandFailed;
    }
    StopSignal stop;
    SessionWaits waits;
    waits.observer = &observer;
    waits.limit = options.wait;
    waits.send_waits_for_retry_queue = one_shot;
    CommandRunner runner(session, stop, waits);
    int status = kExitOk;
    {
        // Finalize runs on the watcher thread, never in a signal handler; it
        // waits for the command in progress.
        lx_tools::SignalWatcher watcher([&] {
            // A command cut short did not do all it was asked (a send's last
            // records are neither sent nor followed).
            const bool cut_short = runner.in_command();
            stop.Request();
            session.Finalize();
            OutputSink::Instance().Flush();
            std::fputs("obrix-host: stopped by a signal; the plug-in is finalized\n", stderr);
            _exit(ExitStatus(runner.all_zero() && !cut_short));
        });
        status = run(runner, stop);
        session.Finalize();
    }
    return status;
}

int RunOne(const HostOptions& options) {
    const SubcommandLine line = ParseSubcommand(options.words, BuildContext{true});
    if (line.def != nullptr && line.help) {
        PrintSubcommandHelp(*line.def);
        return kExitOk;
    }
    if (!line.error.empty()) {
        return line.command.unreadable_input ? InputError(line.error) : UsageError(line.error);
    }
    return WithPlugin(options, true, [&line](CommandRunner& runner, StopSignal&) {
        ParsedCommand command = line.command;
        if (runner.Run(*line.def, command)) return static_cast<int>(kExitOk);
        return static_cast<int>(runner.not_yet_delivered() ? kExitNotYetDelivered
                                                           : kExitCommandFailed);
    });
}

int RunShellMode(const HostOptions& options) {
    if (options.words.size() > 1) {
        if (options.words[1] == "--help") {
            PrintShellHelp();
            return kExitOk;
        }
        return UsageError("shell takes no arguments");
    }
    return WithPlugin(options, false, [](CommandRunner& runner, StopSignal& stop) {
        const bool usage_ok = RunShell(std::cin, runner, stop);
        return usage_ok ? ExitStatus(runner.all_zero()) : kExitUsage;
    });
}

}  // namespace
}  // namespace obrix_host

int main(int argc, char** argv) {
    using namespace obrix_host;
    lx_tools::DefaultProductRootToInstallation();
    HostOptions options;
    const std::string error = ParseHostOptions(argc, argv, options);
    if (!error.empty()) return UsageError(error);
    if (options.help) {
        PrintToolHelp();
        return kExitOk;
    }
    if (options.version) {
        lx_tools::PrintVersion("obrix-host");
        return kExitOk;
    }
    if (options.words.empty()) return UsageError("a subcommand is needed");
    OutputSink::Instance().set_json(options.json);
    if (options.words[0] == "shell") return RunShellMode(options);
    if (options.words[0] == "dead-letters")
        return RunDeadLetters({options.words.begin() + 1, options.words.end()}, options.json);
    return RunOne(options);
}

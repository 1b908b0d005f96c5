// lxfb-server: the feedback server. See usage.cpp for the command line.
#include <cstdio>
#include <cstring>

#include "cli/database_commands.h"
#include "cli/exit_codes.h"
#include "cli/serve_command.h"
#include "tool_version.h"
#include "cli/usage.h"

namespace {

// run receives the arguments unchanged, with the subcommand's name still in argv[1].
struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
};

// Adapts RunServe to the table's signature: options start at 2 after "serve", but at 1 when main
// falls back to the server.
int Serve(int argc, char** argv) { return lxfb_server::RunServe(argc, argv, 2); }

const Subcommand kSubcommands[] = {
    {"serve", Serve},
    {"dump", lxfb_server::RunDump},
    {"stats", lxfb_server::RunStats},
    {"guid-owner", lxfb_server::RunGuidOwner},
};

}  // namespace

int main(int argc, char** argv) {
    using namespace lxfb_server;
    if (argc < 2) return UsageError(kToolHelp, "a subcommand or options are needed");
    // Help and version are tested before the leading dash, which would otherwise send "--help" to
    // RunServe.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        std::fputs(kToolHelp, stdout);
        return kExitOk;
    }
    if (lx_tools::IsVersionOption(argv[1])) {
        lx_tools::PrintVersion("lxfb-server");
        return kExitOk;
    }
    for (const Subcommand& subcommand : kSubcommands) {
        if (std::strcmp(argv[1], subcommand.name) == 0) return subcommand.run(argc, argv);
    }
    // Without a subcommand name the options are the server's.
    if (argv[1][0] == '-') return RunServe(argc, argv, 1);
    // The temporary string lives until the whole expression ends, so c_str() stays valid during
    // the call.
    return UsageError(kToolHelp, (std::string("unknown subcommand ") + argv[1]).c_str());
}

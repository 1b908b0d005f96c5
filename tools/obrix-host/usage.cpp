#include "usage.h"

#include <cstdio>

#include "exit_codes.h"

namespace obrix_host {

void PrintToolHelp() {
    std::printf(
        "Usage: obrix-host [--plugin PATH] [--json] [--wait SECONDS] SUBCOMMAND [ARGS]\n"
        "       obrix-host [--plugin PATH] [--json] [--wait SECONDS] shell\n"
        "       obrix-host --version\n"
        "\n"
        "Loads the feedback plug-in, initializes it, runs its commands and finalizes\n"
        "it on exit and on SIGINT/SIGTERM. Notifications are printed as they come,\n"
        "with a timestamp. The plug-in reads its product root from LUMORANDIX_ROOT;\n"
        "an installed obrix-host sets it to its own installation when it is unset.\n"
        "\n"
        "  --plugin PATH   the plug-in (default: the installation's libfeedback.so, or\n"
        "                  ../lib/libfeedback.so beside obrix-host in the build tree)\n"
        "  --json          one JSON object per command and per notification\n"
        "  --wait SECONDS  how long to wait, following the plug-in's log, for its engine\n"
        "                  service to come up before the first command that needs it,\n"
        "                  and after a one-shot send for queued records to be retried\n"
        "                  (default 10; 0 waits for nothing)\n"
        "\n"
        "Subcommands:\n");
    for (const SubcommandDef& def : Subcommands()) std::printf("  %s\n", def.synopsis);
    std::printf(
        "  dead-letters [--requeue]\n"
        "  shell\n"
        "\n"
        "Run 'obrix-host SUBCOMMAND --help' for one subcommand.\n"
        "Every result is printed with its name. Exit status: 0 when every command returned 0\n"
        "(and a send's records were all delivered), 1 otherwise, 2 for a usage error or a\n"
        "plug-in that cannot be loaded, 3 when a send's records were accepted and some are\n"
        "not yet delivered.\n");
}

void PrintSubcommandHelp(const SubcommandDef& def) {
    std::printf("Usage: obrix-host [--plugin PATH] [--json] [--wait SECONDS] %s\n\n%s\n",
                def.synopsis, def.description);
}

void PrintShellHelp() {
    std::printf(
        "Usage: obrix-host [--plugin PATH] [--json] [--wait SECONDS] shell\n\n"
        "Reads one subcommand per line from standard input and runs each against the\n"
        "one initialized plug-in. Blank lines and lines starting with # are skipped;\n"
        "words may be quoted with '...' or \"...\". 'sleep SECONDS' waits.\n");
}

int InputError(const std::string& error) {
    std::fprintf(stderr, "obrix-host: %s\n", error.c_str());
    return kExitUsage;
}

int UsageError(const std::string& error) {
    std::fprintf(stderr, "obrix-host: %s\nRun 'obrix-host --help' for usage.\n", error.c_str());
    return kExitUsage;
}

}  // namespace obrix_host

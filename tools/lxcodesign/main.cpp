// lxcodesign: signs ELF files with the embedded signature, and checks and
// describes code signatures with the product's own inspector.
#include <iostream>
#include <string>
#include <vector>

#include "SignCommand.h"
#include "Usage.h"
#include "tool_version.h"

namespace {

// One row of the dispatch table: main matches name against the first argument and returns the
// value of run as the exit status.
struct Subcommand {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    const char* help;
};

// A row here is enough for dispatch and for --help after the subcommand; kToolHelp is a separate
// text.
const Subcommand kSubcommands[] = {
    {"sign", lxcodesign::RunSign, lxcodesign::kSignHelp},
    {"verify", lxcodesign::RunVerify, lxcodesign::kVerifyHelp},
    {"info", lxcodesign::RunInfo, lxcodesign::kInfoHelp},
};

// Looks at every position, so "sign FILE --help" prints help and signs nothing, and an option
// value spelled -h counts too.
bool AsksForHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // Help printed for a mistake goes to stderr with kExitUsage; help that was asked for goes
        // to stdout with kExitOk.
        std::cerr << lxcodesign::kToolHelp;
        return lxcodesign::kExitUsage;
    }
    const std::string command = args.front();
    // From here args holds just the subcommand's own arguments, which is what run receives.
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << lxcodesign::kToolHelp;
        return lxcodesign::kExitOk;
    }
    if (lx_tools::IsVersionOption(command.c_str())) {
        lx_tools::PrintVersion("lxcodesign");
        return lxcodesign::kExitOk;
    }
    for (const Subcommand& subcommand : kSubcommands) {
        if (command != subcommand.name) continue;
        if (AsksForHelp(args)) {
            std::cout << subcommand.help;
            return lxcodesign::kExitOk;
        }
        return subcommand.run(args);
    }
    std::cerr << "lxcodesign: unknown command " << command << "\n" << lxcodesign::kToolHelp;
    return lxcodesign::kExitUsage;
}

#include "shell_session.h"

#include <string>

#include "output_sink.h"
#include "result_format.h"
#include "subcommand_parser.h"

namespace obrix_host {
namespace {

constexpr size_t kMaxLineBytes = 1u << 20;

bool IsBlankOrComment(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

}  // namespace

bool RunShell(std::istream& input, CommandRunner& runner, StopSignal& stop) {
    bool usage_ok = true;
    const BuildContext context{false};  // standard input is the script
    std::string line;
    while (!stop.requested() && std::getline(input, line)) {
        if (line.size() > kMaxLineBytes) {
            PrintNotRun("shell", "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
            usage_ok = false;
            continue;
        }
        if (IsBlankOrComment(line)) continue;
        std::string error;
        const std::vector<std::string> words = SplitWords(line, error);
        SubcommandLine parsed;
        if (error.empty()) parsed = ParseSubcommand(words, context);
        if (error.empty()) error = parsed.error;
        if (error.empty() && parsed.help) error = "--help is not run in the shell";
        if (!error.empty()) {
            PrintNotRun(words.empty() ? "shell" : words[0], error);
            usage_ok = false;
            runner.MarkFailed();
            continue;
        }
        runner.Run(*parsed.def, parsed.command);
    }
    return usage_ok;
}

}  // namespace obrix_host

#ifndef OBRIX_HOST_SUBCOMMAND_PARSER_H
#define OBRIX_HOST_SUBCOMMAND_PARSER_H

#include <string>
#include <vector>

#include "command_def.h"

namespace obrix_host {

struct SubcommandLine {
    const SubcommandDef* def = nullptr;
    ParsedCommand command;
    bool help = false;  // --help was asked for: print its usage instead
    std::string error;  // a usage error; def may still be set
};

// Parses `words` (name first) into a command ready to run.
SubcommandLine ParseSubcommand(const std::vector<std::string>& words, const BuildContext& context);

// Splits a shell line into words: blanks separate, '...' and "..." quote, a
// backslash escapes the next character. `error` is set for an open quote.
std::vector<std::string> SplitWords(const std::string& line, std::string& error);

}  // namespace obrix_host

#endif

#include "subcommand_parser.h"

#include <cctype>

namespace obrix_host {

SubcommandLine ParseSubcommand(const std::vector<std::string>& words, const BuildContext& context) {
    SubcommandLine line;
    if (words.empty()) {
        line.error = "no subcommand";
        return line;
    }
    line.def = FindSubcommand(words[0]);
    if (line.def == nullptr) {
        line.error = "unknown subcommand " + words[0];
        return line;
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    for (const std::string& arg : args) {
        if (arg == "--help") {
            line.help = true;
            return line;
        }
    }
    line.command.kind = line.def->kind;
    line.command.name = line.def->name;
    line.command.id = line.def->id;
    line.error = line.def->build(args, context, line.command);
    return line;
}

std::vector<std::string> SplitWords(const std::string& line, std::string& error) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                word.push_back(line[++i]);
            } else {
                word.push_back(c);
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
            in_word = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (quote != 0) error = "unterminated quote";
    if (in_word) words.push_back(word);
    return words;
}

}  // namespace obrix_host

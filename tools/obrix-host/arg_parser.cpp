#include "arg_parser.h"

#include <cerrno>
#include <cstdlib>

namespace obrix_host {

std::string ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& options,
                      std::vector<std::string>& positionals) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        if (name.size() < 3 || name.compare(0, 2, "--") != 0) {
            positionals.push_back(name);
            continue;
        }
        std::optional<std::string> value;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionDef* def = nullptr;
        for (const OptionDef& option : options) {
            if (name == option.name) def = &option;
        }
        if (def == nullptr) return "unknown option " + name;
        if (def->takes_value && !value) {
            if (i + 1 >= args.size()) return name + " needs a value";
            value = args[++i];
        } else if (!def->takes_value && value) {
            return name + " takes no value";
        }
        const std::string error = def->set(value.value_or(""));
        if (!error.empty()) return name + ": " + error;
    }
    return {};
}

std::optional<int64_t> ParseInteger(const std::string& text, int64_t min, int64_t max) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<bool> ParseBool(const std::string& text) {
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "false" || text == "no" || text == "off") return false;
    return std::nullopt;
}

}  // namespace obrix_host

#ifndef OBRIX_HOST_ARG_PARSER_H
#define OBRIX_HOST_ARG_PARSER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrix_host {

// One long option of a subcommand; `set` returns an error text or "".
struct OptionDef {
    const char* name;  // with the leading "--"
    bool takes_value;
    std::function<std::string(const std::string& value)> set;
};

// Applies the options in `args` and collects the rest, in order, into
// `positionals`; returns an error text or "".
std::string ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& options,
                      std::vector<std::string>& positionals);

// A decimal (or 0x hexadecimal) integer in [min, max].
std::optional<int64_t> ParseInteger(const std::string& text, int64_t min, int64_t max);
// true/false, 1/0, yes/no, on/off.
std::optional<bool> ParseBool(const std::string& text);

}  // namespace obrix_host

#endif

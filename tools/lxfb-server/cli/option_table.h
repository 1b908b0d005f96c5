#ifndef LXFB_SERVER_OPTION_TABLE_H
#define LXFB_SERVER_OPTION_TABLE_H

#include <functional>
#include <string>
#include <vector>

namespace lxfb_server {

// One long option of a subcommand. A setter returns an error text for a value
// it refuses, or an empty string.
struct OptionDef {
    const char* name;  // with the leading "--"
    bool takes_value;
    std::function<std::string(const std::string& value)> set;
};

// Applies argv[first..argc) to the table; returns an error text or "".
// "--name=value" and "--name value" are both accepted.
std::string ParseOptions(const std::vector<OptionDef>& table, int argc, char** argv, int first);

}  // namespace lxfb_server

#endif

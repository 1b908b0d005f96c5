#include "cli/option_table.h"

namespace lxfb_server {
namespace {

const OptionDef* FindOption(const std::vector<OptionDef>& table, const std::string& name) {
    for (const OptionDef& def : table) {
        if (name == def.name) return &def;
    }
    return nullptr;
}

}  // namespace

std::string ParseOptions(const std::vector<OptionDef>& table, int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_value = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inline_value = true;
        }
        const OptionDef* def = FindOption(table, arg);
        if (def == nullptr) return "unknown option " + arg;
        if (def->takes_value && !inline_value) {
            if (i + 1 >= argc) return arg + " needs a value";
            value = argv[++i];
        } else if (!def->takes_value && inline_value) {
            return arg + " takes no value";
        }
        std::string error = def->set(value);
        if (!error.empty()) return arg + ": " + error;
    }
    return {};
}

}  // namespace lxfb_server

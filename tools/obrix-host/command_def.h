#ifndef OBRIX_HOST_COMMAND_DEF_H
#define OBRIX_HOST_COMMAND_DEF_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace obrix_host {

using Json = nlohmann::ordered_json;

// Where a builder may take a secret from.
struct BuildContext {
    bool stdin_free = true;  // false in the shell, where standard input is the script
};

// A subcommand line turned into what to run.
struct ParsedCommand {
    enum class Kind { kDispatch, kTable, kSleep };
    Kind kind = Kind::kDispatch;
    std::string name;
    uint32_t id = 0;
    std::string input;   // serialized input message
    uint64_t count = 1;  // send --count
    double sleep_seconds = 0;
    // The builder's error is a file it could not read, not a usage error.
    bool unreadable_input = false;
};

// Builds the input of one subcommand from its arguments; returns "" or a
// usage error.
using InputBuilder = std::string (*)(const std::vector<std::string>& args,
                                     const BuildContext& context, ParsedCommand& command);
// Decodes a command's output into JSON; returns "" or why it cannot.
using OutputDecoder = std::string (*)(const std::string& output, Json& decoded);
// Says why a command got `code` for `input`, where the name alone does not
// tell; "" when there is nothing to add.
using ResultExplainer = std::string (*)(int code, const std::string& input);

// What a subcommand asks of the session around it.
enum SubcommandTraits : unsigned {
    kNoTraits = 0,
    kNeedsEngine = 1,     // runs once the plug-in's engine service is up
    kSavesSettings = 2,   // saves settings, then applies them to the engine
    kWritesSettings = 4,  // saves settings the engine never sees
};

struct SubcommandDef {
    const char* name;
    ParsedCommand::Kind kind;
    uint32_t id;              // plug-in command id, 0 for local subcommands
    const char* synopsis;     // "set-server HOST PORT CERT [--lang N]"
    const char* description;  // what it does and its options
    InputBuilder build;
    OutputDecoder decode;  // null: the command has no output
    unsigned traits = kNoTraits;
    ResultExplainer explain = nullptr;
};

const std::vector<SubcommandDef>& Subcommands();
const SubcommandDef* FindSubcommand(const std::string& name);

}  // namespace obrix_host

#endif

#include "command_inputs.h"

#include <cstdlib>
#include <limits>

#include "LxPlugin.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "arg_parser.h"
#include "bounded_read.h"
#include "plugin_library.h"

namespace obrix_host {
namespace {

constexpr size_t kMaxBlobBytes = 256u << 20;
// Larger than any credential the plug-in accepts, so that its own refusal
// of oversize ones can be exercised.
constexpr size_t kMaxPasswordBytes = 1u << 20;
// Held as int64_t so that ParseInteger can compare them with the wide value before it is narrowed.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

using Setter = std::function<std::string(const std::string&)>;

Setter Int32Into(std::function<void(int32_t)> store, int64_t min = kInt32Min,
                 int64_t max = kInt32Max) {
    return [store, min, max](const std::string& v) {
        const auto value = ParseInteger(v, min, max);
        if (!value) {
            return "expects an integer from " + std::to_string(min) + " to " + std::to_string(max);
        }
        store(static_cast<int32_t>(*value));
        return std::string();
    };
}

Setter BoolInto(std::function<void(bool)> store) {
    return [store](const std::string& v) {
        const auto value = ParseBool(v);
        if (!value) return std::string("expects true or false");
        store(*value);
        return std::string();
    };
}

Setter TextInto(std::function<void(const std::string&)> store) {
    return [store](const std::string& v) {
        store(v);
        return std::string();
    };
}

std::string NoPositionals(const std::vector<std::string>& positionals) {
    if (positionals.empty()) return {};
    return "unexpected argument " + positionals.front();
}

std::string StripOneNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::string Serialize(const google::protobuf::MessageLite& message, ParsedCommand& command) {
    if (!message.SerializeToString(&command.input)) return "the input cannot be serialized";
    return {};
}

}  // namespace

std::string BuildNoInput(const std::vector<std::string>& args, const BuildContext&,
                         ParsedCommand&) {
    std::vector<std::string> positionals;
    const std::string error = ParseArgs(args, {}, positionals);
    return error.empty() ? NoPositionals(positionals) : error;
}

std::string BuildDebugLevel(const std::vector<std::string>& args, const BuildContext&,
                            ParsedCommand& command) {
    std::vector<std::string> positionals;
    std::string error = ParseArgs(args, {}, positionals);
    if (!error.empty()) return error;
    if (positionals.size() != 1) return "expects one level N";
    const auto level = ParseInteger(positionals[0], kInt32Min, kInt32Max);
    if (!level) return "the level must be an integer";
    lum::obrix::DebugOption option;
    option.set_plugins(kFeedbackPluginId);
    option.set_debug_level(static_cast<int32_t>(*level));
    return Serialize(option, command);
}

std::string BuildSetServer(const std::vector<std::string>& args, const BuildContext&,
                           ParsedCommand& command) {
    lum::obrix::FbServerInfo info;
    std::vector<std::string> positionals;
    std::string error = ParseArgs(
        args, {{"--lang", true, Int32Into([&](int32_t v) { info.set_product_lang_code(v); })}},
        positionals);
    if (!error.empty()) return error;
    if (positionals.size() != 3) return "expects HOST PORT CERT";
    const auto port = ParseInteger(positionals[1], 0, 65535);
    if (!port) return "PORT must be a number from 0 to 65535";
    info.set_fbe_server_host(positionals[0]);
    info.set_fbe_port(static_cast<int32_t>(*port));
    info.set_fbe_cert(positionals[2]);
    return Serialize(info, command);
}

std::string BuildProxyData(const std::vector<std::string>& args, const BuildContext& context,
                           ParsedCommand& command) {
    lum::obrix::ProxyData proxy;
    std::string password_source;
    const auto password_from = [&password_source](const std::string& source) {
        if (!password_source.empty()) return std::string("give the password only once");
        password_source = source;
        return std::string();
    };
    std::vector<std::string> positionals;
    std::string error = ParseArgs(
        args,
        {{"--use-sys-proxy", true, BoolInto([&](bool v) { proxy.set_use_sys_proxy(v); })},
         {"--use-proxy", true, BoolInto([&](bool v) { proxy.set_use_proxy(v); })},
         {"--protocol", true, Int32Into([&](int32_t v) { proxy.set_protocol(v); })},
         {"--server-addr", true, TextInto([&](const std::string& v) { proxy.set_server_addr(v); })},
         {"--port", true, Int32Into([&](int32_t v) { proxy.set_port(v); })},
         {"--need-password", true, BoolInto([&](bool v) { proxy.set_need_password(v); })},
         {"--user-name", true, TextInto([&](const std::string& v) { proxy.set_user_name(v); })},
         {"--password-file", true, password_from},
         {"--password-stdin", false, [&](const std::string&) { return password_from("-"); }},
         {"--password", true,
          [](const std::string&) {
              return std::string(
                  "a password is never taken from the command line: use --password-file F or "
                  "--password-stdin");
          }}},
        positionals);
    if (!error.empty()) return error;
    if (!positionals.empty()) return NoPositionals(positionals);
    if (password_source == "-" && !context.stdin_free) {
        return "standard input holds the script here: use --password-file F";
    }
    if (!password_source.empty()) {
        std::string password;
        error = ReadAllBounded(password_source, kMaxPasswordBytes, password);
        command.unreadable_input = !error.empty();
        if (!error.empty()) return error;
        proxy.set_password(StripOneNewline(std::move(password)));
    }
    return Serialize(proxy, command);
}

std::string BuildSend(const std::vector<std::string>& args, const BuildContext&,
                      ParsedCommand& command) {
    lum::obrix::FbFeedBack record;
    std::string blob_file;
    std::vector<std::string> positionals;
    std::string error = ParseArgs(
        args,
        {{"--module", true, TextInto([&](const std::string& v) { record.set_module_name(v); })},
         {"--module-id", true, TextInto([&](const std::string& v) { record.set_module_id(v); })},
         {"--module-version", true,
          TextInto([&](const std::string& v) { record.set_module_version(v); })},
         {"--lang", true, TextInto([&](const std::string& v) { record.set_module_lang(v); })},
         {"--blob-file", true, TextInto([&](const std::string& v) { blob_file = v; })},
         {"--file-path", true, TextInto([&](const std::string& v) { record.set_file_path(v); })},
         {"--count", true,
          [&](const std::string& v) {
              const auto count = ParseInteger(v, 1, 100000000);
              if (!count) return std::string("expects a number from 1 to 100000000");
              command.count = static_cast<uint64_t>(*count);
              return std::string();
          }}},
        positionals);
    if (!error.empty()) return error;
    if (!positionals.empty()) return NoPositionals(positionals);
    if (!blob_file.empty()) {
        std::string blob;
        error = ReadAllBounded(blob_file, kMaxBlobBytes, blob);
        command.unreadable_input = !error.empty();
        if (!error.empty()) return error;
        record.set_blob_data(std::move(blob));
    }
    return Serialize(record, command);
}

std::string ExplainSendResult(int code, const std::string& input) {
    if (code != LXP_BAD_PARAMETER || !input.empty()) return {};
    return "FbFeedBack has no module (a record without fields is an empty input; give --module "
           "NAME)";
}

std::string BuildSleep(const std::vector<std::string>& args, const BuildContext&,
                       ParsedCommand& command) {
    if (args.size() != 1) return "expects SECONDS";
    char* end = nullptr;
    const double seconds = std::strtod(args[0].c_str(), &end);
    if (args[0].empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400) {
        return "SECONDS must be a number from 0 to 86400";
    }
    command.sleep_seconds = seconds;
    return {};
}

}  // namespace obrix_host

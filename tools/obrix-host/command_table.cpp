#include "command_inputs.h"
#include "command_outputs.h"
#include "command_def.h"

namespace obrix_host {

const std::vector<SubcommandDef>& Subcommands() {
    using Kind = ParsedCommand::Kind;
    static const std::vector<SubcommandDef> table = {
        {"table", Kind::kTable, 0, "table", "Lists the plug-in's command table: id, name.",
         BuildNoInput, nullptr},
        {"debug-level", Kind::kDispatch, 0x102, "debug-level N",
         "Sets the debug log level (command 0x102).", BuildDebugLevel, nullptr},
        {"set-server", Kind::kDispatch, 0x20000, "set-server HOST PORT CERT [--lang N]",
         "Sets the feedback server, its client certificate file and, with --lang, the\n"
         "product language code (command 0x20000). The plug-in saves them, then applies\n"
         "them to the engine; a warning says when the engine refused what was saved.",
         BuildSetServer, nullptr, kNeedsEngine | kSavesSettings},
        {"get-server", Kind::kDispatch, 0x20001, "get-server",
         "Prints the feedback server settings (command 0x20001).", BuildNoInput, DecodeServerInfo},
        {"set-proxy", Kind::kDispatch, 0x20002,
         "set-proxy [--use-sys-proxy B] [--use-proxy B] [--protocol N] [--server-addr HOST]\n"
         "          [--port N] [--need-password B] [--user-name NAME]\n"
         "          [--password-file F | --password-stdin]",
         "Sets the proxy (command 0x20002). Each flag sets one field; B is true or false.\n"
         "The password is read from the file F or from standard input, never taken\n"
         "from the command line. Saved, then applied to the engine, as set-server.",
         BuildProxyData, nullptr, kNeedsEngine | kSavesSettings},
        {"get-proxy", Kind::kDispatch, 0x20003, "get-proxy",
         "Prints the proxy settings, credentials in plain text (command 0x20003).", BuildNoInput,
         DecodeProxyInfo},
        {"send", Kind::kDispatch, 0x20004,
         "send [--module NAME] [--module-id ID] [--module-version V] [--lang L]\n"
         "     [--blob-file F] [--file-path P] [--count N]",
         "Sends a feedback record (command 0x20004), N times with --count; a progress\n"
         "bar shows on a terminal, and a closing line counts the results that were 0\n"
         "and those that were not. Run on its own (not in the shell), it then waits\n"
         "(up to --wait seconds) for the records the plug-in had to queue for a retry\n"
         "to leave its retry queue, and for the server to acknowledge every record,\n"
         "and says what became of each: delivered, not yet delivered (waiting in the\n"
         "engine's spool, with its last delivery error, or in the retry queue),\n"
         "dead-lettered or refused. Exit status 3: accepted, not yet delivered.",
         BuildSend, nullptr, kNeedsEngine, ExplainSendResult},
        {"enable", Kind::kDispatch, 0x20005, "enable", "Switches feedback on (command 0x20005).",
         BuildNoInput, nullptr, kWritesSettings},
        {"disable", Kind::kDispatch, 0x20006, "disable", "Switches feedback off (command 0x20006).",
         BuildNoInput, nullptr, kWritesSettings},
        {"get-guid", Kind::kDispatch, 0x20007, "get-guid",
         "Prints the machine's feedback GUID (command 0x20007).", BuildNoInput, DecodeGuid},
        {"refresh-keychain", Kind::kDispatch, 0x20096, "refresh-keychain [the flags of set-proxy]",
         "Hands the plug-in a keychain proxy entry (command 0x20096); protocol 0 is\n"
         "HTTP, 3 HTTPS.",
         BuildProxyData, nullptr, kNeedsEngine},
        {"clear-proxy-cache", Kind::kDispatch, 0x20097, "clear-proxy-cache",
         "Clears the system-proxy cache (command 0x20097).", BuildNoInput, nullptr},
        {"sleep", Kind::kSleep, 0, "sleep SECONDS",
         "Waits, for instance for the plug-in's threads to act (useful in the shell).", BuildSleep,
         nullptr},
    };
    return table;
}

const SubcommandDef* FindSubcommand(const std::string& name) {
    for (const SubcommandDef& def : Subcommands()) {
        if (name == def.name) return &def;
    }
    return nullptr;
}

}  // namespace obrix_host

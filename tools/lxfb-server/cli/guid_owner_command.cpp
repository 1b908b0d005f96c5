/*
 * Reports which identity owns a GUID and, with --reset, asks GuidOwnerCommand to release it. The
 * options fill local variables through a table of small setters, and the result is printed as one
 * line of JSON or text. A GUID without an owner is an ordinary result with exit status 0; only a
 * database error counts as a failure.
 */
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/database_commands.h"
#include "cli/exit_codes.h"
#include "cli/option_table.h"
#include "cli/usage.h"
#include "common/text_encoding.h"
#include "store/record_reader.h"
#include "store/record_store.h"

namespace lxfb_server {

int RunGuidOwner(int argc, char** argv) {
    std::string db;
    std::string guid;
    bool reset = false;
    bool json = false;
    bool help = false;
    // The setters made by flag and text refer to the local variables above, so those must outlive
    // the ParseOptions call.
    const auto flag = [](bool& target) {
        return [&target](const std::string&) {
            target = true;
            return std::string();
        };
    };
    const auto text = [](std::string& target) {
        return [&target](const std::string& v) {
            if (v.empty()) return std::string("must not be empty");
            target = v;
            return std::string();
        };
    };
    const std::vector<OptionDef> table = {{"--db", true, text(db)},
                                          {"--guid", true, text(guid)},
                                          {"--reset", false, flag(reset)},
                                          {"--json", false, flag(json)},
                                          {"--help", false, flag(help)}};
    std::string error = ParseOptions(table, argc, argv, 2);
    // An error from parsing takes precedence, and --help lifts the need for both options.
    if (error.empty() && !help && (db.empty() || guid.empty()))
        error = "--db and --guid are required";
    if (!error.empty()) return UsageError(kGuidOwnerHelp, error.c_str());
    if (help) {
        std::fputs(kGuidOwnerHelp, stdout);
        return kExitOk;
    }
    std::optional<GuidOwner> owner;
    error = GuidOwnerCommand(db, guid, reset, owner);
    if (!error.empty()) {
        std::fprintf(stderr, "lxfb-server: cannot %s %s: %s\n", reset ? "update" : "read",
                     PrintableDbName(db).c_str(), error.c_str());
        return kExitFailure;
    }
    if (json) {
        // These values already describe a GUID without an owner; "since" is added only when there
        // is one.
        nlohmann::ordered_json out = {{"guid", guid}, {"owner", nullptr}, {"released", false}};
        if (owner) {
            out["owner"] = owner->identity;
            out["since"] = UtcTimestampMs(owner->first_unix_ms);
            // Set only if an owner was found, so resetting a GUID that has none reports false.
            out["released"] = reset;
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
        return kExitOk;
    }
    // The bare (none) marks a missing owner, while a real identity goes through QuoteText below.
    if (!owner) {
        std::cout << "guid=" << QuoteIfNeeded(guid) << " owner=(none)\n";
        return kExitOk;
    }
    std::cout << "guid=" << QuoteIfNeeded(guid) << " owner=" << QuoteText(owner->identity)
              << " since=" << UtcTimestampMs(owner->first_unix_ms) << (reset ? " released" : "")
              << '\n';
    return kExitOk;
}

}  // namespace lxfb_server

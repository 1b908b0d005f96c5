#ifndef LXFB_SERVER_DATABASE_COMMANDS_H
#define LXFB_SERVER_DATABASE_COMMANDS_H

#include <string>

#include "store/record_reader.h"

namespace lxfb_server {

// Options of the subcommands that read the database.
struct DatabaseCommandOptions {
    std::string db;  // SQLite file or postgresql:// URL
    bool json = false;
    bool help = false;
    RecordFilter filter;  // dump only
};

// Parses argv[first..argc); returns an error text or "". `with_filters`
// accepts dump's --guid, --since and --limit.
std::string ParseDatabaseCommandOptions(int argc, char** argv, int first, bool with_filters,
                                        DatabaseCommandOptions& options);

// A --since value: "2026-12-22T15:39:02.123Z" (the fraction and the Z may be
// left out; always UTC) or milliseconds since 1970. nullopt when neither.
std::optional<int64_t> ParseSinceTime(const std::string& text);

// lxfb-server dump [--json] [--guid G] [--since T] [--limit N] --db DB; argv[1] is "dump".
int RunDump(int argc, char** argv);
// lxfb-server stats [--json] --db DB; argv[1] is "stats".
int RunStats(int argc, char** argv);
// lxfb-server guid-owner --guid G [--reset] [--json] --db DB; argv[1] is "guid-owner".
int RunGuidOwner(int argc, char** argv);

}  // namespace lxfb_server

#endif

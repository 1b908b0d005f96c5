#ifndef LXFB_SERVER_DATABASE_COMMANDS_H
#define LXFB_SERVER_DATABASE_COMMANDS_H

#include <string>

namespace lxfb_server {

// Options shared by the subcommands that read the database.
struct DatabaseCommandOptions {
  std::string db_path;
  bool json = false;
  bool help = false;
};

// Parses argv[first..argc); returns an error text or "".
std::string ParseDatabaseCommandOptions(int argc, char** argv, int first,
                                        DatabaseCommandOptions& options);

// lxfb-server dump [--json] --db FILE; argv[1] is "dump".
int RunDump(int argc, char** argv);
// lxfb-server stats [--json] --db FILE; argv[1] is "stats".
int RunStats(int argc, char** argv);

}  // namespace lxfb_server

#endif

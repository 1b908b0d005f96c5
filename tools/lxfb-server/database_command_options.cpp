/*
 * Fills the options from the command line through a table of handlers, each returning an error
 * text or "". The check that spans two options has to wait until parsing is done.
 */
#include "database_commands.h"

#include <vector>

#include "option_table.h"

namespace lxfb_server {

std::string ParseDatabaseCommandOptions(int argc, char** argv, int first,
                                        DatabaseCommandOptions& options) {
  const std::vector<OptionDef> table = {
      {"--db", true,
       [&](const std::string& v) {
         // Refused here, so that an empty db_path after parsing means --db was not given.
         if (v.empty()) return std::string("must not be empty");
         options.db_path = v;
         return std::string();
       }},
      {"--json", false,
       [&](const std::string&) {
         options.json = true;
         return std::string();
       }},
      {"--help", false,
       [&](const std::string&) {
         options.help = true;
         return std::string();
       }},
  };
  const std::string error = ParseOptions(table, argc, argv, first);
  if (!error.empty()) return error;
  // --help alone is enough.
  if (!options.help && options.db_path.empty()) return "--db is required";
  return {};
}

}  // namespace lxfb_server

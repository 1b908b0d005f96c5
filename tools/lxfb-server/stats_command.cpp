/*
 * Parses the options, reads the record statistics from the database and prints them to standard
 * output as JSON or text. A parse error, a help request or a failed read each return before any
 * statistics are printed.
 */
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "database_commands.h"
#include "exit_codes.h"
#include "record_reader.h"
#include "text_encoding.h"
#include "usage.h"

namespace lxfb_server {
namespace {

using Json = nlohmann::ordered_json;

Json StatsJson(const RecordStats& stats) {
  Json modules = Json::array();
  for (const auto& [module, count] : stats.per_module) {
    // Records without a module id get a JSON null, so they cannot be mistaken for a module with
    // that name.
    modules.push_back({{"module_id", module ? Json(*module) : Json(nullptr)},
                       {"records", count}});
  }
  return {{"records", stats.records},
          {"distinct_guids", stats.distinct_guids},
          {"bytes", stats.bytes},
          {"modules", modules}};
}

void PrintStatsText(const RecordStats& stats) {
  std::cout << "records: " << stats.records << '\n'
            << "distinct GUIDs: " << stats.distinct_guids << '\n'
            << "bytes: " << stats.bytes << '\n'
            << "records per module:\n";
  for (const auto& [module, count] : stats.per_module) {
    std::cout << "  " << (module ? QuoteIfNeeded(*module) : "(none)") << ": " << count
              << '\n';
  }
}

}  // namespace

int RunStats(int argc, char** argv) {
  DatabaseCommandOptions options;
  // Parsing starts at argv[2], behind the program and command names.
  const std::string error = ParseDatabaseCommandOptions(argc, argv, 2, options);
  if (!error.empty()) return UsageError(kStatsHelp, error.c_str());
  if (options.help) {
    std::fputs(kStatsHelp, stdout);
    return kExitOk;
  }
  RecordStats stats;
  const std::string failed = ReadRecordStats(options.db_path, stats);
  if (!failed.empty()) {
    std::fprintf(stderr, "lxfb-server: cannot read %s: %s\n", options.db_path.c_str(),
                 failed.c_str());
    return kExitFailure;
  }
  if (options.json) {
    // By default dump throws on invalid UTF-8; replace writes U+FFFD instead, so an odd module id
    // cannot abort the output. The -1 keeps it on one line.
    std::cout << StatsJson(stats).dump(-1, ' ', false, Json::error_handler_t::replace)
              << '\n';
  } else {
    PrintStatsText(stats);
  }
  return kExitOk;
}

}  // namespace lxfb_server

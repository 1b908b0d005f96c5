#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/database_commands.h"
#include "cli/exit_codes.h"
#include "store/record_reader.h"
#include "store/record_store.h"
#include "common/text_encoding.h"
#include "cli/usage.h"

namespace lxfb_server {
namespace {

using Json = nlohmann::ordered_json;

Json CountsJson(const char* column, const ValueCounts& counts) {
    Json list = Json::array();
    for (const auto& [value, count] : counts) {
        list.push_back({{column, value ? Json(*value) : Json(nullptr)}, {"records", count}});
    }
    return list;
}

Json StatsJson(const RecordStats& stats) {
    return {{"records", stats.records},
            {"distinct_guids", stats.distinct_guids},
            {"streams", stats.streams},
            {"bytes", stats.bytes},
            {"modules", CountsJson("module_id", stats.per_module_id)},
            {"schemas", CountsJson("schema_id", stats.per_schema_id)}};
}

void PrintCounts(const char* column, const ValueCounts& counts) {
    std::cout << "records per " << column << ":\n";
    for (const auto& [value, count] : counts) {
        std::cout << "  " << (value ? QuoteIfNeeded(*value) : "(none)") << ": " << count << '\n';
    }
}

// The record's module_name from the host travels as schema_id: both columns
// are shown under their own names.
void PrintStatsText(const RecordStats& stats) {
    std::cout << "records: " << stats.records << '\n'
              << "distinct GUIDs: " << stats.distinct_guids << '\n'
              << "streams: " << stats.streams << '\n'
              << "bytes: " << stats.bytes << '\n';
    PrintCounts("module_id", stats.per_module_id);
    PrintCounts("schema_id", stats.per_schema_id);
}

}  // namespace

int RunStats(int argc, char** argv) {
    DatabaseCommandOptions options;
    const std::string error = ParseDatabaseCommandOptions(argc, argv, 2, false, options);
    if (!error.empty()) return UsageError(kStatsHelp, error.c_str());
    if (options.help) {
        std::fputs(kStatsHelp, stdout);
        return kExitOk;
    }
    RecordStats stats;
    const std::string failed = ReadRecordStats(options.db, stats);
    if (!failed.empty()) {
        std::fprintf(stderr, "lxfb-server: cannot read %s: %s\n",
                     PrintableDbName(options.db).c_str(), failed.c_str());
        return kExitFailure;
    }
    if (options.json) {
        std::cout << StatsJson(stats).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    } else {
        PrintStatsText(stats);
    }
    return kExitOk;
}

}  // namespace lxfb_server

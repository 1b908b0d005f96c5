/*
 * Turns the command line of the database subcommands into a DatabaseCommandOptions. A table pairs
 * each option with a function that stores the value or returns an error text, and ParseOptions
 * applies it to the arguments. What depends on several options together, such as --db being
 * required, is checked only after that. A --since value goes through ParseSinceTime, which tries
 * plain milliseconds first and a UTC timestamp second.
 */
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "cli/database_commands.h"
#include "cli/duration_text.h"
#include "cli/option_table.h"

namespace lxfb_server {

std::optional<int64_t> ParseSinceTime(const std::string& text) {
    // Digits alone are milliseconds, so "2026" means 2026 ms after the epoch and not a year. A
    // timestamp fails here at its first dash and goes on to the parsing below.
    if (const auto ms = ParseUnsigned(text, 0, std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(*ms);
    }
    std::tm parts{};
    int consumed = 0;
    // %n stores how many characters were read and does not add to the result of sscanf, so 6 means
    // that all the fields matched. The 19 is the length of "2026-12-22T15:39:02"; since %2d also
    // takes a single digit, "2026-1-22T15:39:02" is refused by its length of 18.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    std::string rest = text.substr(19);
    int64_t fraction_ms = 0;
    if (!rest.empty() && rest[0] == '.') {
        size_t digits = 1;
        // The first digit is worth 100 ms and each later one a tenth of that: ".5" gives 500 and
        // ".123" gives 100 + 20 + 3.
        int64_t scale = 100;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            fraction_ms += (rest[digits] - '0') * scale;
            scale /= 10;
            ++digits;
        }
        // The count includes the dot: 1 means no digit followed it, and 4 is a full three digits.
        if (digits == 1 || digits > 4) return std::nullopt;
        rest = rest.substr(digits);
    }
    if (!(rest.empty() || rest == "Z")) return std::nullopt;
    // timegm rewrites the fields in place, so the month and day as typed are kept for the
    // comparison.
    const int month = parts.tm_mon;
    const int day = parts.tm_mday;
    // std::tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t seconds = timegm(&parts);
    // timegm normalises 2026-02-31 into March: a date that moved was not real.
    if (seconds == static_cast<std::time_t>(-1) || parts.tm_mon != month - 1 ||
        parts.tm_mday != day) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds) * 1000 + fraction_ms;
}

std::string ParseDatabaseCommandOptions(int argc, char** argv, int first, bool with_filters,
                                        DatabaseCommandOptions& options) {
    // The functions write straight into options, so it may be partly filled when an error is
    // returned.
    std::vector<OptionDef> table = {
        {"--db", true,
         [&](const std::string& v) {
             if (v.empty()) return std::string("must not be empty");
             options.db = v;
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
    if (with_filters) {
        table.push_back({"--guid", true, [&](const std::string& v) {
                             if (v.empty()) return std::string("must not be empty");
                             options.filter.guid = v;
                             return std::string();
                         }});
        table.push_back({"--since", true, [&](const std::string& v) {
                             const auto since = ParseSinceTime(v);
                             if (!since) {
                                 return std::string(
                                     "expects a UTC time such as 2026-12-22T15:39:02Z or "
                                     "milliseconds since 1970");
                             }
                             options.filter.since_unix_ms = since;
                             return std::string();
                         }});
        table.push_back({"--limit", true, [&](const std::string& v) {
                             const auto limit =
                                 ParseUnsigned(v, 1, std::numeric_limits<int64_t>::max());
                             if (!limit) return std::string("expects a number of records from 1");
                             options.filter.limit = *limit;
                             return std::string();
                         }});
    }
    const std::string error = ParseOptions(table, argc, argv, first);
    if (!error.empty()) return error;
    // Asking for help must work without naming a database.
    if (!options.help && options.db.empty()) return "--db is required";
    return {};
}

}  // namespace lxfb_server

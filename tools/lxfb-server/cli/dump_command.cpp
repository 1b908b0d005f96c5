/*
 * Prints stored records to stdout, one line each, as JSON or as key=value text. RunDump hands the
 * database name and the filter to ForEachStoredRecord, whose callback formats each record with
 * RecordJson or RecordLine and writes it without collecting them first. Output may therefore
 * already exist when reading fails, and only the exit status and the message on stderr tell that
 * it is incomplete.
 */
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/database_commands.h"
#include "cli/exit_codes.h"
#include "store/record_columns.h"
#include "store/record_reader.h"
#include "store/record_store.h"
#include "common/text_encoding.h"
#include "cli/usage.h"

namespace lxfb_server {
namespace {

using Json = nlohmann::ordered_json;

// convert sees only a value that is present. An absent one becomes null, so the key still appears
// in the object.
template <typename T, typename Convert>
Json OrNull(const std::optional<T>& value, Convert convert) {
    return value ? Json(convert(*value)) : Json(nullptr);
}

// Keys are printed in the order they are assigned here, because ordered_json keeps insertion
// order. Blob and file content go through Base64, as raw bytes need not be valid in a JSON string.
Json RecordJson(const StoredRecord& record) {
    const auto same = [](const std::string& s) { return s; };
    Json json;
    json["guid"] = record.guid;
    json["stream_id"] = record.stream_id;
    json["sequence"] = record.sequence;
    json["batch_id"] = record.batch_id;
    // One index serves both arrays, so the record's properties must stay in the order of
    // kPropertyColumns.
    for (size_t i = 0; i < kPropertyColumns.size(); ++i) {
        json[kPropertyColumns[i].name] = OrNull(record.properties[i], same);
    }
    json["blob"] = OrNull(record.blob, Base64);
    json["file_name"] = OrNull(record.file_name, same);
    json["file_content"] = OrNull(record.file_content, Base64);
    json["accepted_unix_ms"] = OrNull(record.accepted_unix_ms, [](int64_t v) { return v; });
    json["client_subject"] = OrNull(record.client_subject, same);
    json["received_unix_ms"] = record.received_unix_ms;
    json["received"] = UtcTimestampMs(record.received_unix_ms);
    return json;
}

// Unlike the JSON form, an absent optional field is left out altogether, while one that is present
// but empty still prints its key.
std::string RecordLine(const StoredRecord& record) {
    // Records in no stream (0) print as before streams existed.
    std::string line =
        "guid=" + QuoteIfNeeded(record.guid) +
        (record.stream_id != 0 ? " stream=" + std::to_string(record.stream_id) : "") +
        " sequence=" + std::to_string(record.sequence) +
        " batch_id=" + std::to_string(record.batch_id);
    const auto add = [&line](const char* key, const std::optional<std::string>& value) {
        if (value) line += std::string(" ") + key + "=" + QuoteIfNeeded(*value);
    };
    for (size_t i = 0; i < kPropertyColumns.size(); ++i) {
        add(kPropertyColumns[i].name, record.properties[i]);
    }
    // Quoted when it is text, bare hexadecimal digits when it is not.
    const auto add_bytes = [&line](const char* key, const std::optional<std::string>& value) {
        if (!value) return;
        line += std::string(" ") + key + "=" +
                (IsReadableText(*value) ? QuoteText(*value) : Hex(*value));
    };
    add_bytes("blob", record.blob);
    add("file_name", record.file_name);
    add_bytes("file_content", record.file_content);
    // Presence is tested and not the number, so a stored time of 0 is printed too.
    if (record.accepted_unix_ms) {
        line += " accepted=" + UtcTimestampMs(*record.accepted_unix_ms);
    }
    add("client_subject", record.client_subject);
    line += " received=" + UtcTimestampMs(record.received_unix_ms);
    return line;
}

}  // namespace

int RunDump(int argc, char** argv) {
    DatabaseCommandOptions options;
    // Options begin at argv[2], after the subcommand name, and true admits the filter options.
    const std::string error = ParseDatabaseCommandOptions(argc, argv, 2, true, options);
    if (!error.empty()) return UsageError(kDumpHelp, error.c_str());
    if (options.help) {
        std::fputs(kDumpHelp, stdout);
        return kExitOk;
    }
    // The indent of -1 keeps each JSON object on a single line. With the replace handler, invalid
    // UTF-8 turns into replacement characters; the default handler would throw and end the dump.
    const std::string failed =
        ForEachStoredRecord(options.db, options.filter, [&](const StoredRecord& r) {
            // Strings on the wire need not be UTF-8; JSON output must be.
            std::cout << (options.json
                              ? RecordJson(r).dump(-1, ' ', false, Json::error_handler_t::replace)
                              : RecordLine(r))
                      << '\n';
        });
    // Pushes the records out before an error is written to stderr, which keeps them in order when
    // both streams share a terminal.
    std::cout.flush();
    if (!failed.empty()) {
        std::fprintf(stderr, "lxfb-server: cannot read %s: %s\n",
                     PrintableDbName(options.db).c_str(), failed.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace lxfb_server

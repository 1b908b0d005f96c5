/*
 * Wraps libpq's connecting, simple commands and error texts. Failures come back as a null handle
 * or false, with the message copied into the caller's string, so it stays readable once the
 * connection or result is freed. A separate helper masks passwords in a URL before it is shown.
 */
#include "store/postgres/pg_connection.h"

namespace lxfb_server {
namespace {

// libpq ends its messages with a newline, which would break up a longer message or a log line.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

PgConnection ConnectPg(const std::string& url, std::string& error) {
    // Earlier entries are overridden by what the URL says.
    const char* const keywords[] = {"connect_timeout",
                                    "keepalives_idle",
                                    "keepalives_interval",
                                    "keepalives_count",
                                    "application_name",
                                    "dbname",
                                    nullptr};
    // Paired with the keywords by position, both lists ending in a null. With expand_dbname set,
    // libpq parses the URL given as dbname, and later settings replace earlier ones.
    const char* const values[] = {"5", "30", "10", "3", "lxfb-server", url.c_str(), nullptr};
    PgConnection connection(PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
    if (!connection) {
        error = "out of memory";
        return nullptr;
    }
    // libpq returns a connection object even when connecting failed, so its status has to be
    // checked too.
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        error = Trimmed(PQerrorMessage(connection.get()));
        return nullptr;
    }
    return connection;
}

bool ExecPg(PGconn* connection, const char* sql, std::string& error) {
    PgResult result(PQexec(connection, sql));
    // A null result counts as a fatal error here, so it takes the failure path without a test of
    // its own.
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    error = PgError(connection, result.get());
    return false;
}

std::string PgSqlState(const PGresult* result) {
    // Errors that libpq raises itself carry no SQLSTATE, and a std::string must not be built from
    // a null pointer.
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

std::string PgError(PGconn* connection, const PGresult* result) {
    const char* message = result != nullptr ? PQresultErrorMessage(result) : nullptr;
    if (message == nullptr || *message == '\0') message = PQerrorMessage(connection);
    return Trimmed(message);
}

std::string RedactPgUrl(const std::string& given) {
    std::string url = given;
    const size_t query = url.find('?');
    if (query != std::string::npos) {
        for (size_t at = url.find("password=", query); at != std::string::npos;
             at = url.find("password=", at + 1)) {
            // 9 is the length of "password=".
            const size_t value = at + 9;
            const size_t end = url.find('&', value);
            url.replace(value, (end == std::string::npos ? url.size() : end) - value, "***");
        }
    }
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t authority = scheme + 3;
    const size_t at = url.find('@', authority);
    // An '@' after the first '/' or '?' belongs to the path or the query and does not end a user
    // part.
    const size_t end_of_authority = url.find_first_of("/?", authority);
    if (at == std::string::npos ||
        (end_of_authority != std::string::npos && at > end_of_authority)) {
        return url;
    }
    const size_t colon = url.find(':', authority);
    // A colon behind the '@' introduces the port, as in u@h:5432, which holds no password.
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace lxfb_server

#include "usage.h"

#include <cstdio>

#include "exit_codes.h"

namespace lxfb_server {

const char kToolHelp[] =
    "Usage: lxfb-server [serve] --db DB --cert FILE --key FILE [options]\n"
    "       lxfb-server dump [--json] [--guid G] [--since T] [--limit N] --db DB\n"
    "       lxfb-server stats [--json] --db DB\n"
    "\n"
    "The feedback server: receives record batches over HTTPS\n"
    "(POST /lxfb/v1/batches) and keeps every record once in a database: DB is\n"
    "an SQLite file or a postgresql:// URL.\n"
    "Run 'lxfb-server SUBCOMMAND --help' for the options of a subcommand.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

const char kServeHelp[] =
    "Usage: lxfb-server [serve] --db DB --cert FILE --key FILE [options]\n"
    "\n"
    "  --listen HOST:PORT       address to listen on (default 127.0.0.1:8443);\n"
    "                           port 0 picks a free port. The address is printed\n"
    "                           as 'lxfb-server listening on HOST:PORT'.\n"
    "  --db FILE                SQLite database, created when missing, or\n"
    "  --db postgresql://USER@HOST:PORT/NAME\n"
    "                           PostgreSQL database shared by several servers\n"
    "                           (password from PGPASSFILE or ~/.pgpass)\n"
    "  --db-connections N       PostgreSQL connections of this server (default 4)\n"
    "  --cert FILE              server certificate (PEM, with its chain)\n"
    "  --key FILE               server private key (PEM)\n"
    "  --client-ca FILE         require client certificates issued by these CAs\n"
    "  --max-request-bytes N    largest request body on the wire (default 256 MiB)\n"
    "  --max-batch-bytes N      largest body once ungzipped (default 256 MiB)\n"
    "  --fail-status STATUS     answer STATUS instead of storing (for tests)\n"
    "  --fail-for DURATION      ... only for DURATION after start (10s, 500ms, 2m)\n"
    "  --retry-after SECONDS    send Retry-After with those answers\n"
    "  --quiet                  no request log on stderr\n"
    "\n"
    "Stops cleanly on SIGINT and SIGTERM.\n";

// Since --limit keeps the oldest matches, --limit 10 with 50 matching records prints the first 10
// to arrive; a later --since is the way to newer ones.
const char kDumpHelp[] =
    "Usage: lxfb-server dump [--json] [--guid G] [--since T] [--limit N] --db DB\n"
    "\n"
    "Prints the stored records in arrival order, one per line: key=value pairs\n"
    "named as the columns, blob and file_content quoted when they are text and\n"
    "in hex when not; or with --json one JSON object per line with blob and\n"
    "file_content in base64. Absent fields are left out of the text form and\n"
    "null in JSON.\n"
    "\n"
    "  --db DB      SQLite file or postgresql:// URL\n"
    "  --guid G     only the records of the machine with GUID G\n"
    "  --since T    only records received at T or later: a UTC time such as\n"
    "               2026-12-22T15:39:02Z (as dump prints it) or milliseconds\n"
    "               since 1970\n"
    "  --limit N    at most N records (the oldest that match)\n";

// Describes two forms of output, so a figure added to stats belongs in this text as well as in
// both forms.
const char kStatsHelp[] =
    "Usage: lxfb-server stats [--json] --db DB\n"
    "\n"
    "Prints the number of records, distinct GUIDs, bytes of blobs and file\n"
    "contents, and the number of records per module_id and per schema_id\n"
    "(where the host's module name is kept). DB is an SQLite file or a\n"
    "postgresql:// URL.\n";

// Prints the error before the help, with a blank line between. Both go through %s, so a percent
// sign in them is printed as it is. The error needs no line feed of its own, while the help text
// brings its last one. Returning the exit code lets a caller report and leave in one return
// statement.
int UsageError(const char* help, const char* error) {
  std::fprintf(stderr, "lxfb-server: %s\n\n%s", error, help);
  return kExitUsage;
}

}  // namespace lxfb_server

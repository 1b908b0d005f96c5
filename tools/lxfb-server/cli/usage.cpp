#include "cli/usage.h"

#include <cstdio>

#include "cli/exit_codes.h"

namespace lxfb_server {

// Each block once, so that `lxfb-server --help` (the manual page is made
// from it and from dump's and stats' --help) and `serve --help` never
// disagree.
#define LXFB_SERVE_USAGE "Usage: lxfb-server [serve] --db DB --cert FILE --key FILE [options]\n"
#define LXFB_DUMP_USAGE \
    "Usage: lxfb-server dump [--json] [--guid G] [--since T] [--limit N] --db DB\n"
#define LXFB_STATS_USAGE "Usage: lxfb-server stats [--json] --db DB\n"
#define LXFB_GUID_OWNER_USAGE "Usage: lxfb-server guid-owner --guid G [--reset] [--json] --db DB\n"

#define LXFB_SERVE_OPTIONS                                                               \
    "  --listen HOST:PORT       address to listen on (default 127.0.0.1:8443);\n"        \
    "                           port 0 picks a free port. The address is printed\n"      \
    "                           as 'lxfb-server listening on HOST:PORT'.\n"              \
    "  --db FILE                SQLite database, created when missing, or\n"             \
    "  --db postgresql://USER@HOST:PORT/NAME\n"                                          \
    "                           PostgreSQL database shared by several servers\n"         \
    "                           (password from PGPASSFILE or ~/.pgpass)\n"               \
    "  --db-connections N       PostgreSQL connections of this server (default 4)\n"     \
    "  --retention-days N       keep the records of the last N days (UTC, by the day\n"  \
    "                           each record was accepted); default: keep all\n"          \
    "  --cert FILE              server certificate (PEM, with its chain)\n"              \
    "  --key FILE               server private key (PEM)\n"                              \
    "  --client-ca FILE         require client certificates issued by these CAs\n"       \
    "                           (PEM); required unless --allow-anonymous-clients\n"      \
    "  --crl FILE               certificate revocation lists (PEM) of those CAs; a\n"    \
    "                           revoked client certificate fails the handshake.\n"       \
    "                           May be given more than once; read again on SIGHUP\n"     \
    "  --allow-anonymous-clients\n"                                                      \
    "                           serve clients without a certificate: anyone who\n"       \
    "                           reaches the port can store records (a warning at\n"      \
    "                           start and on the status page)\n"                         \
    "  --metrics-listen [HOST:]PORT\n"                                                   \
    "                           plain HTTP, without client certificates, for\n"          \
    "                           /healthz, /metrics and the status page at /; a bare\n"   \
    "                           port is on 127.0.0.1 (off when not given). Printed as\n" \
    "                           'lxfb-server metrics on HOST:PORT'.\n"                   \
    "  --status-page on|off     off: the metrics listener serves /healthz and\n"         \
    "                           /metrics only, not the page that shows GUIDs,\n"         \
    "                           client certificate subjects and peer addresses\n"        \
    "                           (default on)\n"                                          \
    "  --max-request-bytes N    largest request body on the wire (default 17 MiB)\n"     \
    "  --max-batch-bytes N      largest body once ungzipped (default 17 MiB)\n"          \
    "  --max-record-bytes N     largest record in a batch (default 16 MiB + 4 KiB)\n"    \
    "  --max-inflight-bytes N   memory all requests in flight may hold together;\n"      \
    "                           over it, 503 with Retry-After (default 256 MiB)\n"       \
    "  --handshake-timeout D    PROXY header and TLS handshake (default 5s)\n"           \
    "  --header-timeout D       request head, from its first byte (default 5s)\n"        \
    "  --request-timeout D      request body, and the answer (default 60s)\n"            \
    "  --idle-timeout D         keep-alive wait for the next request (default 10s)\n"    \
    "  --max-connections N      open connections in all (default 4096)\n"                \
    "  --max-connections-per-peer N\n"                                                   \
    "                           open connections from one address (default 64)\n"        \
    "  --proxy-protocol-from LIST\n"                                                     \
    "                           addresses or networks (a,b/nn,...) of load\n"            \
    "                           balancers that send a PROXY protocol header (v1\n"       \
    "                           or v2) naming the client; they must send one\n"          \
    "  --io-threads N           threads running the connections (default 2)\n"           \
    "  --workers N              threads decoding and storing batches (default 8)\n"      \
    "  --fail-status STATUS     answer STATUS instead of storing (for tests)\n"          \
    "  --fail-for DURATION      ... only for DURATION after start (10s, 500ms, 2m)\n"    \
    "  --retry-after SECONDS    send Retry-After with those answers\n"                   \
    "  --log-format text|json   request log lines as key=value text or JSON\n"           \
    "  --quiet                  no request log on stderr\n"                              \
    "\n"                                                                                 \
    "Durations: 10s, 500ms, 2m, 1h, or a bare number of seconds.\n"                      \
    "TLS: 1.2 with ECDHE and AES-GCM or ChaCha20-Poly1305 only, or 1.3.\n"               \
    "Stops cleanly on SIGINT and SIGTERM; SIGHUP reads the --crl files again.\n"

#define LXFB_DUMP_OPTIONS                                                         \
    "Prints the stored records in arrival order, one per line: key=value pairs\n" \
    "named as the columns, blob and file_content quoted when they are text and\n" \
    "in hex when not; or with --json one JSON object per line with blob and\n"    \
    "file_content in base64. Absent fields are left out of the text form and\n"   \
    "null in JSON. A record in a stream shows stream=N before its sequence\n"     \
    "(stream_id in JSON, 0 for records in no stream).\n"                          \
    "\n"                                                                          \
    "  --db DB      SQLite file or postgresql:// URL\n"                           \
    "  --guid G     only the records of the machine with GUID G\n"                \
    "  --since T    only records received at T or later: a UTC time such as\n"    \
    "               2026-12-22T15:39:02Z (as dump prints it) or milliseconds\n"   \
    "               since 1970\n"                                                 \
    "  --limit N    at most N records (the oldest that match)\n"

#define LXFB_STATS_OPTIONS                                                    \
    "Prints the number of records, distinct GUIDs, bytes of blobs and file\n" \
    "contents, and the number of records per module_id and per schema_id\n"   \
    "(where the host's module name is kept). DB is an SQLite file or a\n"     \
    "postgresql:// URL.\n"

#define LXFB_GUID_OWNER_OPTIONS                                                    \
    "Shows which client certificate owns the GUID G: the first identity\n"         \
    "(subject and issuer, or \"anonymous\") that stored a batch under it. Later\n" \
    "batches under G from any other identity are refused with 403.\n"              \
    "\n"                                                                           \
    "  --db DB    SQLite file or postgresql:// URL\n"                              \
    "  --guid G   the machine's GUID\n"                                            \
    "  --reset    release the owner (after reading it), for a machine whose\n"     \
    "             certificate was re-issued under a new name: the next identity\n" \
    "             to store under G owns it. Receivers see the release at once.\n"  \
    "  --json     one JSON object instead of key=value text\n"

const char kToolHelp[] = LXFB_SERVE_USAGE
    "       lxfb-server dump [--json] [--guid G] [--since T] [--limit N] --db DB\n"
    "       lxfb-server stats [--json] --db DB\n"
    "       lxfb-server guid-owner --guid G [--reset] [--json] --db DB\n"
    "       lxfb-server --version\n"
    "\n"
    "The feedback server: receives record batches over HTTPS\n"
    "(POST /lxfb/v1/batches) and keeps every record once in a database: DB is\n"
    "an SQLite file or a postgresql:// URL.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n"
    "\n"
    "Options of serve, the subcommand run when none is named:\n"
    "\n" LXFB_SERVE_OPTIONS
    "\n"
    "Run 'lxfb-server dump --help', 'lxfb-server stats --help' and\n"
    "'lxfb-server guid-owner --help' for theirs.\n";

const char kServeHelp[] = LXFB_SERVE_USAGE "\n" LXFB_SERVE_OPTIONS;
const char kDumpHelp[] = LXFB_DUMP_USAGE "\n" LXFB_DUMP_OPTIONS;
const char kStatsHelp[] = LXFB_STATS_USAGE "\n" LXFB_STATS_OPTIONS;
const char kGuidOwnerHelp[] = LXFB_GUID_OWNER_USAGE "\n" LXFB_GUID_OWNER_OPTIONS;

int UsageError(const char* help, const char* error) {
    std::fprintf(stderr, "lxfb-server: %s\n\n%s", error, help);
    return kExitUsage;
}

}  // namespace lxfb_server
